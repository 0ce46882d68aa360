import { useState, type ComponentProps, type ReactNode } from "react";

import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { parseRateInput } from "@/features/loan-interest/lib/loan-interest";
import type { PreviewState } from "@/features/loan-interest/lib/use-debounced-preview";
import { exceptionText } from "@/lib/errors";
import { cn } from "@/lib/utils";

// Escape, a click outside and the corner button all close through onClose. The header stands
// even while a form inside is not yet mounted.
export function LoanDialog({
  open,
  onClose,
  className,
  title,
  description,
  badge,
  descriptionClassName,
  children,
}: {
  open: boolean;
  onClose: () => void;
  className: string;
  title: string;
  description: ReactNode;
  /** Stands beside the title, outside its accessible name. */
  badge?: ReactNode;
  descriptionClassName?: string;
  children: ReactNode;
}) {
  return (
    <Dialog open={open} onOpenChange={(next) => !next && onClose()}>
      <DialogContent className={className}>
        <DialogHeader>
          {badge ? (
            <div className="flex items-center gap-2">
              <DialogTitle>{title}</DialogTitle>
              {badge}
            </div>
          ) : (
            <DialogTitle>{title}</DialogTitle>
          )}
          <DialogDescription className={descriptionClassName}>{description}</DialogDescription>
        </DialogHeader>
        {children}
      </DialogContent>
    </Dialog>
  );
}

export function Field({ id, label, children }: { id: string; label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor={id}>{label}</Label>
      {children}
    </div>
  );
}

// A failed save is said just above the buttons, where the person looks after pressing one.
export function LoanDialogFooter({
  error,
  children,
}: {
  error?: string | null;
  children: ReactNode;
}) {
  return (
    <>
      {error && (
        <p role="alert" className="text-sm text-red-400">
          {error}
        </p>
      )}
      <DialogFooter>{children}</DialogFooter>
    </>
  );
}

// What a save would do, read out as it changes while the person types.
export function PreviewRegion({
  label,
  className,
  children,
}: {
  label: string;
  className?: string;
  children: ReactNode;
}) {
  return (
    <div
      role="region"
      aria-label={label}
      aria-live="polite"
      className={cn(
        "rounded-md border border-slate-700 bg-slate-950/40 px-4 py-3 text-sm",
        className,
      )}
    >
      {children}
    </div>
  );
}

// An annual rate in percent as typed; marked invalid once it holds text that is not a rate.
export function RateInput({
  value,
  onChange,
  ...props
}: Omit<ComponentProps<typeof Input>, "value" | "onChange"> & {
  value: string;
  onChange: (text: string) => void;
}) {
  return (
    <div className="relative">
      <Input
        {...props}
        inputMode="decimal"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className="pr-8 text-right font-mono"
        aria-invalid={value.trim() !== "" && parseRateInput(value) === null}
      />
      <span
        aria-hidden
        className="pointer-events-none absolute inset-y-0 right-3 flex items-center text-sm text-slate-400"
      >
        %
      </span>
    </div>
  );
}

// The answer for the current inputs once there is one; till then why there is none.
export function PreviewBody<T>({
  preview,
  failed,
  idle,
  children,
}: {
  preview: PreviewState<T>;
  failed: string;
  /** Asks for the inputs that are still missing. */
  idle: string;
  children: (data: T) => ReactNode;
}) {
  if (preview.data) return children(preview.data);
  if (preview.error) return <p className="text-red-300">{failed}</p>;
  if (preview.running) return <p className="text-slate-400">Calculating…</p>;
  return <p className="text-slate-400">{idle}</p>;
}

// A save that closes the dialog once it is done; a failure stays in the dialog as its message.
export function useDialogSave(onClose: () => void) {
  const [error, setError] = useState<string | null>(null);
  const save = async (run: () => Promise<unknown>, fallback: string) => {
    try {
      await run();
      onClose();
    } catch (failure) {
      setError(exceptionText(failure, fallback));
    }
  };
  return { error, setError, save };
}
