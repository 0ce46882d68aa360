import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";

import { Button } from "@/components/ui/button";
import { Calendar } from "@/components/ui/calendar";
import { ConfirmationDialog } from "@/components/ui/confirmation-dialog";
import { CurrencyInput, type CurrencyInputProps } from "@/components/ui/currency-input";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { SimpleDialog } from "@/components/ui/simple-dialog";

afterEach(() => {
  cleanup();
  document.body.style.pointerEvents = "";
});

function AmountField(
  props: Omit<CurrencyInputProps, "onValueChange"> & { report: (v: string) => void },
) {
  const { report, value: initial = "", ...rest } = props;
  const [value, setValue] = useState(initial);
  return (
    <CurrencyInput
      aria-label="Amount"
      {...rest}
      value={value}
      onValueChange={(next) => {
        setValue(next);
        report(next);
      }}
    />
  );
}

function renderAmount(props: Omit<CurrencyInputProps, "onValueChange"> = {}) {
  const report = vi.fn<(v: string) => void>();
  render(<AmountField {...props} report={report} />);
  return { input: screen.getByRole("textbox", { name: "Amount" }) as HTMLInputElement, report };
}

describe("CurrencyInput", () => {
  it.each([
    // minor unit, number format, typed, shown, reported
    [2, "comma_dot", "1234.56", "1,234.56", "1234.56"],
    [2, "comma_dot", "5", "5", "5"],
    [2, "comma_dot", "1.239", "1.23", "1.23"],
    [2, "comma_dot", "-1234.5", "-1,234.5", "-1234.5"],
    [2, "dot_comma", "1234,5", "1.234,5", "1234.5"],
    [2, "dot_comma", "-0,75", "-0,75", "-0.75"],
    [2, "space_comma", "1234567,89", "1 234 567,89", "1234567.89"],
    [0, "comma_dot", "12.5", "125", "125"],
    [0, "dot_comma", "1234,5", "12.345", "12345"],
    [0, "comma_dot", "-1500", "-1,500", "-1500"],
    [3, "comma_dot", "1.2345", "1.234", "1.234"],
    [3, "dot_comma", "1000,125", "1.000,125", "1000.125"],
    [3, "space_comma", "-12,5", "-12,5", "-12.5"],
  ] as const)(
    "minor unit %i, %s: typing %s shows %s and reports %s",
    async (minorUnit, numberFormat, typed, shown, reported) => {
      const { input, report } = renderAmount({ minorUnit, numberFormat });

      await userEvent.type(input, typed);

      expect(input.value).toBe(shown);
      expect(report).toHaveBeenLastCalledWith(reported);
    },
  );

  it.each([
    ["comma_dot", "1,234.5"],
    ["dot_comma", "1.234,5"],
    ["space_comma", "1 234,5"],
  ])("shows the plain value text in the %s separators", (numberFormat, shown) => {
    const { input } = renderAmount({ value: "1234.5", numberFormat });

    expect(input.value).toBe(shown);
  });

  it("reports an empty text when the field is cleared", async () => {
    const { input, report } = renderAmount({ value: "12.5" });

    await userEvent.clear(input);

    expect(input.value).toBe("");
    expect(report).toHaveBeenLastCalledWith("");
  });

  it("offers the placeholder 0.00 and stops at 12 characters by default", async () => {
    const { input } = renderAmount();

    await userEvent.type(input, "12345678901234");

    expect(input.placeholder).toBe("0.00");
    expect(input.value.length).toBeLessThanOrEqual(12);
    expect(input.value).toMatch(/^123,456,789/);
  });
});

describe("ConfirmationDialog", () => {
  function renderConfirmation(props: Partial<Parameters<typeof ConfirmationDialog>[0]> = {}) {
    const handlers = { onOpenChange: vi.fn(), onConfirm: vi.fn(), onCancel: vi.fn() };
    render(<ConfirmationDialog open {...handlers} {...props} />);
    return handlers;
  }

  it("speaks in its default words", () => {
    renderConfirmation();

    const dialog = screen.getByRole("dialog", { name: "Confirm Action" });
    expect(dialog).toHaveProperty(
      "textContent",
      expect.stringContaining("Are you sure you want to proceed?"),
    );
    expect(screen.getByRole("button", { name: "Confirm" })).toBeDefined();
    expect(screen.getByRole("button", { name: "Cancel" })).toBeDefined();
  });

  it("while busy shows Processing... and disables both buttons", () => {
    renderConfirmation({ busy: true, confirmLabel: "Delete", variant: "destructive" });

    expect(screen.queryByRole("button", { name: "Delete" })).toBeNull();
    const confirm = screen.getByRole("button", { name: "Processing..." }) as HTMLButtonElement;
    const cancel = screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    expect(cancel.disabled).toBe(true);
  });

  it("cancel calls back and closes", async () => {
    const { onOpenChange, onConfirm, onCancel } = renderConfirmation();

    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));

    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("confirm only calls back and leaves closing to its owner", async () => {
    const { onOpenChange, onConfirm, onCancel } = renderConfirmation({
      confirmLabel: "Save Changes",
    });

    await userEvent.click(screen.getByRole("button", { name: "Save Changes" }));

    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onOpenChange).not.toHaveBeenCalled();
    expect(onCancel).not.toHaveBeenCalled();
  });
});

describe("SimpleDialog", () => {
  it.each([
    [true, [[false]]],
    [false, []],
  ])("with dismissible %s, Escape asks to close %j", async (dismissible, calls) => {
    const onOpenChange = vi.fn();
    render(
      <SimpleDialog open onOpenChange={onOpenChange} title="Edit Payee" dismissible={dismissible}>
        <p>Body</p>
      </SimpleDialog>,
    );
    const dialog = screen.getByRole("dialog", { name: "Edit Payee" });
    expect(dialog.getAttribute("aria-describedby")).not.toBeNull();

    await userEvent.keyboard("{Escape}");

    expect(onOpenChange.mock.calls).toEqual(calls);
  });

  it("still closes from its dismiss button when not dismissible", async () => {
    const onOpenChange = vi.fn();
    render(<SimpleDialog open onOpenChange={onOpenChange} title="Import" dismissible={false} />);

    await userEvent.click(screen.getByRole("button", { name: "Dismiss dialog" }));

    expect(onOpenChange).toHaveBeenCalledWith(false);
  });
});

describe("Dialog", () => {
  it("frees the page's pointer events when closed by its owner after a menu left them blocked", async () => {
    document.body.style.pointerEvents = "none";
    const view = (open: boolean) => (
      <Dialog open={open}>
        <DialogContent aria-describedby={undefined}>
          <DialogTitle>Rename</DialogTitle>
        </DialogContent>
      </Dialog>
    );
    const { rerender } = render(view(true));

    rerender(view(false));

    await waitFor(() => expect(document.body.style.pointerEvents).toBe(""));
  });
});

describe("Dialog focus", () => {
  function Opener() {
    const [open, setOpen] = useState(false);
    const [step, setStep] = useState(1);
    return (
      <>
        <button type="button" onClick={() => setOpen(true)}>
          Open
        </button>
        <Dialog open={open} onOpenChange={setOpen}>
          <DialogContent aria-describedby={undefined}>
            <DialogTitle>Step {step}</DialogTitle>
            {step === 1 && (
              <button type="button" onClick={() => setStep(2)}>
                Next
              </button>
            )}
            <button type="button" onClick={() => setOpen(false)}>
              Done
            </button>
          </DialogContent>
        </Dialog>
      </>
    );
  }

  it.each([
    ["Escape", async () => userEvent.keyboard("{Escape}")],
    ["its owner", async () => userEvent.click(screen.getByRole("button", { name: "Done" }))],
    [
      "Escape after its content changed",
      async () => {
        await userEvent.click(screen.getByRole("button", { name: "Next" }));
        await userEvent.keyboard("{Escape}");
      },
    ],
  ])(
    "gives the focus back to the control that opened it when closed by %s",
    async (_how, close) => {
      render(<Opener />);
      const opener = screen.getByRole("button", { name: "Open" });
      opener.focus();
      await userEvent.keyboard("{Enter}");
      await screen.findByRole("dialog");

      await close();

      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      await waitFor(() => expect(document.activeElement).toBe(opener));
    },
  );
});

describe("Calendar", () => {
  it("moves keyboard focus between its day buttons", async () => {
    render(<Calendar mode="single" defaultMonth={new Date(2024, 11, 1)} />);

    screen.getByRole("button", { name: /^31 December 2024/ }).focus();
    await userEvent.keyboard("{ArrowRight}");

    expect(document.activeElement?.getAttribute("aria-label")).toMatch(/^1 January 2025/);
    expect(screen.getByText("January 2025")).toBeDefined();
  });
});

describe("a button disabled for a reason", () => {
  it("keeps the focus, says its reason and does nothing", async () => {
    const onClick = vi.fn();
    render(
      <>
        <Button onClick={onClick} disabledReason="Clear transactions before reconciling">
          Reconcile
        </Button>
        <Button onClick={onClick}>Add</Button>
      </>,
    );
    const button = screen.getByRole("button", { name: "Reconcile" });
    await userEvent.tab();
    expect(document.activeElement).toBe(button);
    expect(button.getAttribute("aria-disabled")).toBe("true");
    expect(button.hasAttribute("disabled")).toBe(false);
    const reason = document.getElementById(button.getAttribute("aria-describedby")!);
    expect(reason?.textContent).toBe("Clear transactions before reconciling");
    await userEvent.keyboard("{Enter} ");
    await userEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(onClick).toHaveBeenCalledOnce();
  });
});
