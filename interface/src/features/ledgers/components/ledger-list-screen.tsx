export function LedgerListScreen() {
  return <main className="surface-gradient-warm min-h-screen p-6">Budgets</main>;
}
