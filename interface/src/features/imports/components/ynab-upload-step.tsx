import { CircleCheck, File, TriangleExclamationPoint, Upload } from "lucide-react";
import { useId, useState } from "react";

import { Button } from "@/components/ui/button";
import { parseYnabFiles } from "@/features/imports/api/imports";
import { Notice } from "@/features/imports/components/notice";
import { StepTitle } from "@/features/imports/components/step-title";
import {
  buildPreview,
  checkExportFileName,
  transactionCount,
  type YnabPreview,
} from "@/features/imports/lib/ynab-preview";
import { useDisplaySettings } from "@/lib/api/use-display-settings";
import { messageAwareErrorText } from "@/lib/errors";
import { formatDecimal } from "@/lib/format";
import { pickOneFile, YNAB_FILTER, type PickedFile } from "@/lib/file-picker";
import { cn } from "@/lib/utils";

interface ChosenFile {
  file: PickedFile;
  error: string | null;
}

export interface YnabUploadStepProps {
  ledgerId: string;
  onReturn: () => void;
  onContinue: (preview: YnabPreview) => void;
}

export function YnabUploadStep({ ledgerId, onReturn, onContinue }: YnabUploadStepProps) {
  const [plan, setPlan] = useState<ChosenFile | null>(null);
  const [register, setRegister] = useState<ChosenFile | null>(null);
  const [pickerError, setPickerError] = useState<string | null>(null);
  const [parseError, setParseError] = useState<string | null>(null);
  const [parsing, setParsing] = useState(false);
  const [preview, setPreview] = useState<YnabPreview | null>(null);

  const choose = async (store: (chosen: ChosenFile) => void) => {
    let picked: PickedFile | null;
    try {
      picked = await pickOneFile(YNAB_FILTER);
    } catch (error) {
      setPickerError(messageAwareErrorText(error, "Unable to open the file picker"));
      return;
    }
    setPickerError(null);
    if (!picked) return;
    store({ file: picked, error: checkExportFileName(picked.name) });
    setParseError(null);
    setPreview(null);
  };

  const valid = (chosen: ChosenFile | null): chosen is ChosenFile =>
    chosen !== null && chosen.error === null;

  const parse = async () => {
    if (!valid(plan) || !valid(register)) return;
    setParsing(true);
    setParseError(null);
    try {
      const response = await parseYnabFiles(register.file.path, plan.file.path, ledgerId);
      setPreview(buildPreview(response));
    } catch (error) {
      setParseError(messageAwareErrorText(error, "Failed to parse files"));
    } finally {
      setParsing(false);
    }
  };

  const alert = pickerError ?? parseError;
  const registerIssues = preview?.stats.register.error_count ?? 0;
  const planIssues = preview?.stats.plan.error_count ?? 0;
  const { numberFormat } = useDisplaySettings();
  const n = (count: number) => formatDecimal(count, numberFormat, 0);

  return (
    <div className="flex flex-col gap-6">
      <StepTitle
        title="Upload YNAB Export Files"
        description="Choose both your `Plan.csv` and `Register.csv` files exported from YNAB."
      />
      <div className="grid grid-cols-2 gap-4">
        <FileTile
          label="Plan.csv"
          description="Contains your categories and budgets"
          chosen={plan}
          parseFailed={parseError !== null}
          onClick={() => void choose(setPlan)}
        />
        <FileTile
          label="Register.csv"
          description="Contains your transactions"
          chosen={register}
          parseFailed={parseError !== null}
          onClick={() => void choose(setRegister)}
        />
      </div>
      {alert && <Notice tone="error">{alert}</Notice>}
      {preview && (
        <div className="flex flex-col gap-4">
          <div className="grid grid-cols-2 gap-4">
            <ParsedReport
              title="Register.csv parsed"
              lines={[
                `${n(transactionCount(preview))} transactions`,
                `${n(preview.accounts.length)} accounts`,
              ]}
              issues={
                registerIssues > 0
                  ? `${n(registerIssues)} rows have issues (will review before import)`
                  : null
              }
            />
            <ParsedReport
              title="Plan.csv parsed"
              lines={[
                `${n(preview.categories.length)} categories`,
                `${n(preview.budgets.length)} budget entries`,
              ]}
              issues={planIssues > 0 ? `${n(planIssues)} rows have issues` : null}
            />
          </div>
          {registerIssues + planIssues > 0 && (
            <Notice tone="warning">
              {`${n(registerIssues + planIssues)} total issues found. You can review them in the summary step.`}
            </Notice>
          )}
        </div>
      )}
      <div className="flex justify-between gap-2">
        <Button variant="outline" onClick={onReturn}>
          Return to budgets
        </Button>
        {preview ? (
          <Button onClick={() => onContinue(preview)}>Continue</Button>
        ) : (
          <Button
            disabled={!valid(plan) || !valid(register) || parsing}
            onClick={() => void parse()}
          >
            {parsing ? "Parsing..." : "Parse Files"}
          </Button>
        )}
      </div>
    </div>
  );
}

function FileTile({
  label,
  description,
  chosen,
  parseFailed,
  onClick,
}: {
  label: string;
  description: string;
  chosen: ChosenFile | null;
  parseFailed: boolean;
  onClick: () => void;
}) {
  const statusId = useId();
  const error = chosen?.error ?? (chosen && parseFailed ? "File could not be parsed" : null);
  const state = chosen === null ? "empty" : error ? "error" : "ready";
  // The whole box answers a click; the button inside holds only the label, so its name is what
  // it shows, and the box's other lines describe it.
  return (
    <div
      className={cn(
        "relative flex min-h-44 flex-col items-center justify-center gap-2 rounded-xl border-2 border-dashed px-4 py-6 text-center transition-colors focus-within:ring-2 focus-within:ring-purple-600/50",
        state === "empty" && "border-slate-700 bg-slate-900/60 hover:border-purple-600/70",
        state === "ready" && "border-emerald-600 bg-emerald-950/30",
        state === "error" && "border-red-600 bg-red-950/30",
      )}
    >
      {state === "empty" && (
        <span aria-hidden className="flex items-center gap-1 text-slate-400">
          <Upload className="size-6" />
          <File className="size-6" />
        </span>
      )}
      {state === "ready" && <CircleCheck aria-hidden className="size-7 text-emerald-400" />}
      {state === "error" && (
        <TriangleExclamationPoint aria-hidden className="size-7 text-red-400" />
      )}
      <button
        type="button"
        aria-describedby={statusId}
        onClick={onClick}
        className="cursor-pointer font-semibold text-slate-100 after:absolute after:inset-0 after:rounded-xl focus-visible:outline-none"
      >
        {label}
      </button>
      {state === "empty" && (
        <span id={statusId} className="text-sm text-slate-400">
          {description}
          <span className="mt-1 block text-xs text-slate-400">Click to browse for a CSV file</span>
        </span>
      )}
      {state === "ready" && (
        <span id={statusId} className="font-medium break-all text-emerald-300">
          {chosen!.file.name}
        </span>
      )}
      {state === "error" && (
        <span id={statusId} className="text-sm text-red-300">
          <span className="block font-medium break-all">{chosen!.file.name || label}</span>
          <span className="block">{error}</span>
        </span>
      )}
    </div>
  );
}

function ParsedReport({
  title,
  lines,
  issues,
}: {
  title: string;
  lines: string[];
  issues: string | null;
}) {
  return (
    <section
      role="region"
      aria-label={title}
      className="card-base flex flex-col gap-1 px-4 py-3 text-sm"
    >
      <h3 className="flex items-center gap-2 font-semibold text-emerald-300">
        <CircleCheck aria-hidden className="size-4" />
        {title}
      </h3>
      {lines.map((line) => (
        <p key={line} className="text-slate-300">
          {line}
        </p>
      ))}
      {issues && <p className="text-amber-300">{issues}</p>}
    </section>
  );
}
