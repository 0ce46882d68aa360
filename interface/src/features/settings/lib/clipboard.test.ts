import { afterEach, describe, expect, it, vi } from "vitest";

import { writeClipboard } from "@/features/settings/lib/clipboard";

class FakeClipboardItem {
  constructor(readonly items: Record<string, Promise<Blob>>) {}
}

function fakeClipboard() {
  const written: string[] = [];
  const clipboard = {
    write: vi.fn(async (items: FakeClipboardItem[]) => {
      const blob = await items[0]!.items["text/plain"]!;
      written.push(await blob.text());
    }),
    writeText: vi.fn(async (text: string) => void written.push(text)),
  };
  vi.stubGlobal("navigator", { clipboard });
  return { clipboard, written };
}

afterEach(() => vi.unstubAllGlobals());

describe("writeClipboard", () => {
  it("starts the write before the text has arrived, where the web view can take a promise", async () => {
    vi.stubGlobal("ClipboardItem", FakeClipboardItem);
    const { clipboard, written } = fakeClipboard();
    let deliver!: (text: string) => void;
    const copied = writeClipboard(new Promise<string | null>((resolve) => (deliver = resolve)));

    expect(clipboard.write).toHaveBeenCalledTimes(1);
    deliver("secret");
    await expect(copied).resolves.toBe(true);
    expect(written).toEqual(["secret"]);
  });

  it.each([
    ["with a promise-taking clipboard", true],
    ["with text writes only", false],
  ])("writes nothing for a null text %s", async (_name, withItems) => {
    if (withItems) vi.stubGlobal("ClipboardItem", FakeClipboardItem);
    else vi.stubGlobal("ClipboardItem", undefined);
    const { written } = fakeClipboard();
    await expect(writeClipboard(Promise.resolve(null))).resolves.toBe(false);
    expect(written).toEqual([]);
  });

  it("passes a refusal of the clipboard on", async () => {
    vi.stubGlobal("ClipboardItem", FakeClipboardItem);
    const { clipboard } = fakeClipboard();
    clipboard.write.mockRejectedValueOnce(new Error("NotAllowedError"));
    await expect(writeClipboard(Promise.resolve("x"))).rejects.toThrow("NotAllowedError");
  });
});
