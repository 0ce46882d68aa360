// Screens still being built show a plain notice in their place.
function Placeholder({ title }: { title: string }) {
  return (
    <section className="page-header mt-2 p-6">
      <h1 className="text-2xl">{title}</h1>
      <p className="mt-2 text-sm text-slate-400">This screen is not available yet.</p>
    </section>
  );
}

export const ReportsScreen = () => <Placeholder title="Reports" />;
export const YnabImportScreen = () => <Placeholder title="Import from YNAB" />;

export function AppSettingsScreen() {
  return (
    <main className="surface-gradient-warm min-h-screen p-6">
      <Placeholder title="App Settings" />
    </main>
  );
}
