import { describe, expect, it } from "vitest";

import { selectedAccountFromPath } from "@/features/accounts/lib/selected-account";

describe("selectedAccountFromPath", () => {
  it.each([
    ["/accounts/abc", undefined, "abc"],
    ["/accounts/abc", "given", "abc"],
    ["/accounts/a%20b", undefined, "a b"],
    ["/accounts/abc/extra", "given", "given"],
    ["/budget", "given", "given"],
    ["/accounts", undefined, undefined],
  ])("%s with the caller's %j selects %j", (path, given, selected) => {
    expect(selectedAccountFromPath(path, given)).toBe(selected);
  });
});
