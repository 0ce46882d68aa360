// Field-to-field movement inside one entry form: the next or previous enabled input, button or
// combobox of the same form, in document order.

export const ENTRY_FORM_ATTRIBUTE = "data-entry-form";

function isFocusable(element: HTMLElement): boolean {
  if (element.matches(":disabled") || element.getAttribute("aria-disabled") === "true") {
    return false;
  }
  if (element.getAttribute("aria-hidden") === "true" || element.tabIndex < 0) return false;
  return !(element instanceof HTMLInputElement && element.type === "hidden");
}

export function formFields(form: Element): HTMLElement[] {
  return Array.from(form.querySelectorAll<HTMLElement>('input, button, [role="combobox"]')).filter(
    isFocusable,
  );
}

export function focusSibling(from: Element | null, direction: 1 | -1): void {
  const form = from?.closest(`[${ENTRY_FORM_ATTRIBUTE}]`);
  if (!form || !from) return;
  const fields = formFields(form);
  const index = fields.findIndex((f) => f === from || f.contains(from));
  const next = fields[index + direction];
  if (index >= 0 && next) next.focus();
}

export function isInsideForm(element: EventTarget | null, form: Element | null): boolean {
  return element instanceof Node && form !== null && form.contains(element);
}
