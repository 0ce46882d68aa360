// Latest first; a never-used item counts as 0, and equal times keep the given order, so ledgers
// never opened stay in the order the core lists them.
export function sortByLastUsed<T extends { id: string }>(
  items: readonly T[],
  lastUsedAt: Record<string, number>,
): T[] {
  return items
    .map((item, index) => ({ item, index, at: lastUsedAt[item.id] ?? 0 }))
    .sort((a, b) => b.at - a.at || a.index - b.index)
    .map(({ item }) => item);
}

const HIDDEN_GROUP_NAME = "Hidden Categories";

export function compareGroupNames(a: string, b: string): number {
  if (a === HIDDEN_GROUP_NAME || b === HIDDEN_GROUP_NAME) {
    return Number(a === HIDDEN_GROUP_NAME) - Number(b === HIDDEN_GROUP_NAME);
  }
  return a.localeCompare(b, undefined, { sensitivity: "base" });
}
