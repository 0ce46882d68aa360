import { useParams } from "@tanstack/react-router";

// Screens still being built show a plain notice in their place.
function Placeholder({ title }: { title: string }) {
  return (
    <section className="page-header mt-2 p-6">
      <h1 className="text-2xl">{title}</h1>
      <p className="mt-2 text-sm text-slate-400">This screen is not available yet.</p>
    </section>
  );
}

export const BudgetScreen = () => <Placeholder title="Budget" />;
export const ReportsScreen = () => <Placeholder title="Reports" />;
export const AllAccountsScreen = () => <Placeholder title="All Accounts" />;
export const YnabImportScreen = () => <Placeholder title="Import from YNAB" />;

export function AccountRegisterScreen() {
  const { accountId } = useParams({ from: "/ledger-shell/accounts/$accountId" });
  return <Placeholder title={`Account ${accountId}`} />;
}

export function AppSettingsScreen() {
  return (
    <main className="surface-gradient-warm min-h-screen p-6">
      <Placeholder title="App Settings" />
    </main>
  );
}
