import { describe, expect, it } from "vitest";

import { downloadUrlFor } from "@/features/ledgers/lib/download-page";

describe("download link", () => {
  it.each([
    [null, "https://example.org/get"],
    ["", "https://example.org/get"],
    ["https://example.org/v2.dmg", "https://example.org/v2.dmg"],
  ])("a status with download_url %j opens %s", (url, expected) => {
    expect(downloadUrlFor({ download_url: url }, "https://example.org/get")).toBe(expected);
  });
});
