import { Outlet, useNavigate, useRouterState } from "@tanstack/react-router";
import { useEffect, useState } from "react";

import { LedgerFrame } from "@/app/layout/ledger-frame";
import { ScreenHeading } from "@/components/layout/screen-heading";
import { DueItemsSweep } from "@/components/due-items-sweep";
import { StatusScreen } from "@/components/status-screen";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardFooter, CardHeader } from "@/components/ui/card";
import { useLedgers } from "@/features/ledgers/api/use-ledgers";
import { useAppState } from "@/stores/app-state";

const IMPORT_PATH = "/import/ynab";

// Guards every ledger screen: it waits for the ledger list, makes sure a ready ledger is open,
// and keeps a ledger whose YNAB import is unfinished in the import wizard.
export function LedgerShell() {
  const { ledgers, isLoading } = useLedgers();
  const activeLedgerId = useAppState((s) => s.activeLedgerId);
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const navigate = useNavigate();
  const atImport = pathname === IMPORT_PATH;
  const ledger = ledgers.find((l) => l.id === activeLedgerId);
  const pending = ledger?.setup_status === "ynab_import_pending";

  // The ledger whose unfinished import the wizard shows: when the import completes the ledger
  // turns ready while the wizard is still on screen, and the wizard must stay.
  const [importLedgerId, setImportLedgerId] = useState<string | null>(null);
  const wizardLedgerId = atImport ? (pending ? ledger!.id : importLedgerId) : null;
  useEffect(() => setImportLedgerId(wizardLedgerId), [wizardLedgerId]);

  const missing = !isLoading && ledger === undefined;
  const readyAtImport = !isLoading && ledger !== undefined && !pending && atImport;
  const leaveImport = readyAtImport && wizardLedgerId !== ledger.id;

  useEffect(() => {
    if (missing) void navigate({ to: "/budgets" });
  }, [missing, navigate]);
  useEffect(() => {
    if (leaveImport) void navigate({ to: "/budget", replace: true });
  }, [leaveImport, navigate]);

  if (isLoading) return <StatusScreen message="Loading Quillmarsh…" />;
  if (ledger === undefined) return <StatusScreen message="Preparing ledger…" />;
  if (pending) {
    if (atImport) return <Outlet />;
    return <SetupIncomplete name={ledger.name} />;
  }
  if (leaveImport) return <StatusScreen message="Opening budget…" />;
  if (atImport) return <Outlet />;
  return (
    <DueItemsSweep key={ledger.id} ledgerId={ledger.id}>
      <LedgerFrame />
    </DueItemsSweep>
  );
}

function SetupIncomplete({ name }: { name: string }) {
  const navigate = useNavigate();
  return (
    <main className="surface-gradient-warm flex min-h-screen items-center justify-center p-6">
      <Card className="w-full max-w-md">
        <CardHeader>
          <ScreenHeading className="text-lg leading-tight font-semibold">
            Setup incomplete
          </ScreenHeading>
          <CardDescription>
            {`Resume the YNAB import to finish setting up “${name}”.`}
          </CardDescription>
        </CardHeader>
        <CardContent />
        <CardFooter className="flex justify-end gap-2">
          <Button variant="outline" onClick={() => void navigate({ to: "/budgets" })}>
            Return to budgets
          </Button>
          <Button onClick={() => void navigate({ to: IMPORT_PATH })}>Resume YNAB import</Button>
        </CardFooter>
      </Card>
    </main>
  );
}
