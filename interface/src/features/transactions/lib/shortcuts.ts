// The register's two document-wide shortcuts: Meta or Ctrl with a letter, without Shift or Alt.
export function isShortcut(
  event: Pick<KeyboardEvent, "key" | "metaKey" | "ctrlKey" | "shiftKey" | "altKey">,
  letter: string,
): boolean {
  return (
    event.key.toLowerCase() === letter &&
    (event.metaKey || event.ctrlKey) &&
    !event.shiftKey &&
    !event.altKey
  );
}

export function isDialogOpen(doc: Document = document): boolean {
  return doc.querySelector('[role="dialog"], [role="alertdialog"]') !== null;
}
