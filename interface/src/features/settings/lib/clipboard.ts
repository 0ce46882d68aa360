// Writes text that may still be on its way (a token being fetched) to the clipboard. The web
// view only lets a page write in answer to a click, and an awaited command ends that answer, so
// where it can the write is started at once with the text as a promise. Resolves false when the
// text turned out to be null (nothing is written); rejects when the clipboard refused.
export async function writeClipboard(content: Promise<string | null>): Promise<boolean> {
  const clipboard = typeof navigator === "undefined" ? undefined : navigator.clipboard;
  if (!clipboard) throw new Error("The clipboard is not available");
  if (typeof ClipboardItem !== "undefined" && typeof clipboard.write === "function") {
    let empty = false;
    const blob = content.then((text) => {
      if (text === null) {
        empty = true;
        throw new Error("Nothing to copy");
      }
      return new Blob([text], { type: "text/plain" });
    });
    // A clipboard that refuses at once never reads the text; its absence is then no news.
    blob.catch(() => {});
    try {
      await clipboard.write([new ClipboardItem({ "text/plain": blob })]);
      return true;
    } catch (error) {
      if (empty) return false;
      throw error;
    }
  }
  const text = await content;
  if (text === null) return false;
  await clipboard.writeText(text);
  return true;
}
