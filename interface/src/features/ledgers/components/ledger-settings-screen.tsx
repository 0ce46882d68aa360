export function LedgerSettingsScreen() {
  return <section>Budget Settings</section>;
}
