import { useNavigate } from "@tanstack/react-router";
import { Check, Download } from "lucide-react";
import { Fragment, useEffect, useState } from "react";

import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { Notice } from "@/features/imports/components/notice";
import { YnabAccountsStep } from "@/features/imports/components/ynab-accounts-step";
import { YnabCategoriesStep } from "@/features/imports/components/ynab-categories-step";
import { YnabImportStep } from "@/features/imports/components/ynab-import-step";
import { YnabSummaryStep } from "@/features/imports/components/ynab-summary-step";
import { YnabUploadStep } from "@/features/imports/components/ynab-upload-step";
import type { AccountConfig, YnabPreview } from "@/features/imports/lib/ynab-preview";
import { useLedger } from "@/lib/api/use-ledger";
import { messageAwareErrorText } from "@/lib/errors";
import { cn } from "@/lib/utils";
import { useActiveLedgerId } from "@/stores/app-state";
import { ScreenHeading } from "@/components/layout/screen-heading";

export type WizardStep = "upload" | "categories" | "accounts" | "summary" | "importing";

export const WIZARD_STEPS: { id: WizardStep; label: string }[] = [
  { id: "upload", label: "Upload" },
  { id: "categories", label: "Categories" },
  { id: "accounts", label: "Accounts" },
  { id: "summary", label: "Summary" },
  { id: "importing", label: "Import" },
];

function StepBar({ current }: { current: WizardStep }) {
  const at = WIZARD_STEPS.findIndex((s) => s.id === current);
  return (
    <nav
      aria-label="Import steps"
      className="sticky top-0 z-20 border-b border-slate-800 bg-slate-950/95 px-6 py-3 backdrop-blur"
    >
      <ol className="mx-auto flex max-w-4xl items-center">
        {WIZARD_STEPS.map((step, index) => {
          const done = index < at;
          const active = index === at;
          return (
            <Fragment key={step.id}>
              <li
                aria-current={active ? "step" : undefined}
                className="flex shrink-0 items-center gap-2"
              >
                <span
                  className={cn(
                    "flex size-8 items-center justify-center rounded-full border-2 text-sm font-semibold",
                    done && "border-purple-600 bg-purple-600 text-white",
                    active && "border-purple-500 text-purple-300",
                    !done && !active && "border-slate-700 text-slate-400",
                  )}
                >
                  {done ? <Check aria-hidden className="size-4" /> : index + 1}
                </span>
                <span
                  className={cn(
                    "hidden text-sm md:inline",
                    active ? "font-semibold text-slate-100" : "text-slate-400",
                  )}
                >
                  {step.label}
                </span>
              </li>
              {index < WIZARD_STEPS.length - 1 && (
                <li
                  aria-hidden
                  className={cn(
                    "mx-3 h-0.5 flex-1 rounded",
                    done ? "bg-purple-600" : "bg-slate-800",
                  )}
                />
              )}
            </Fragment>
          );
        })}
      </ol>
    </nav>
  );
}

// The set-up of a ledger from its YNAB exports. The parse result and the confirmed accounts live
// here; each step keeps its own choices, so a step shown again starts afresh.
export function YnabImportScreen() {
  const ledgerId = useActiveLedgerId();
  const ledgerRead = useLedger(ledgerId);
  const navigate = useNavigate();
  const [step, setStep] = useState<WizardStep>("upload");
  const [preview, setPreview] = useState<YnabPreview | null>(null);
  const [configs, setConfigs] = useState<AccountConfig[] | null>(null);

  useEffect(() => {
    window.scrollTo({ top: 0 });
  }, [step]);

  const ledger = ledgerRead.data;
  const toBudget = () => void navigate({ to: "/budget" });
  const restart = () => {
    setPreview(null);
    setConfigs(null);
    setStep("upload");
  };

  let body;
  if (step === "upload" || preview === null) {
    body = (
      <YnabUploadStep
        ledgerId={ledgerId}
        onReturn={() => void navigate({ to: "/budgets" })}
        onContinue={(parsed) => {
          setPreview(parsed);
          setStep("categories");
        }}
      />
    );
  } else if (step === "categories") {
    body = (
      <YnabCategoriesStep
        preview={preview}
        onBack={() => setStep("upload")}
        onContinue={() => setStep("accounts")}
      />
    );
  } else if (step === "accounts" || configs === null) {
    body = (
      <YnabAccountsStep
        preview={preview}
        onBack={() => setStep("categories")}
        onContinue={(confirmed) => {
          setConfigs(confirmed);
          setStep("summary");
        }}
      />
    );
  } else if (!ledger) {
    body = ledgerRead.error ? (
      <div className="flex flex-col items-start gap-3">
        <Notice tone="error">
          {messageAwareErrorText(ledgerRead.error, "Failed to load the budget")}
        </Notice>
        <Button variant="outline" onClick={() => void ledgerRead.refetch()}>
          Try again
        </Button>
      </div>
    ) : (
      <div className="flex justify-center py-20">
        <Spinner label="Loading budget" />
      </div>
    );
  } else if (step === "summary") {
    body = (
      <YnabSummaryStep
        preview={preview}
        configs={configs}
        ledgerName={ledger.name}
        onBack={() => setStep("accounts")}
        onStart={() => setStep("importing")}
      />
    );
  } else {
    body = (
      <YnabImportStep
        ledgerId={ledgerId}
        ledgerName={ledger.name}
        preview={preview}
        configs={configs}
        onTryAgain={restart}
        onGoToBudget={toBudget}
      />
    );
  }

  return (
    <main className="surface-gradient-warm min-h-screen">
      <header className="mx-auto flex max-w-4xl items-center gap-3 px-6 pt-6 pb-4">
        <div className="flex size-10 items-center justify-center rounded-lg bg-purple-600/20 text-purple-300">
          <Download aria-hidden className="size-5" />
        </div>
        <ScreenHeading className="font-display text-2xl font-semibold text-slate-50">
          Import from YNAB
        </ScreenHeading>
      </header>
      <StepBar current={preview === null ? "upload" : step} />
      <div className="mx-auto max-w-4xl px-6 py-6">{body}</div>
    </main>
  );
}
