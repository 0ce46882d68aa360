export function BudgetScreen() {
  return <section>Budget</section>;
}
