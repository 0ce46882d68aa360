export function CompactAccountRail() {
  return null;
}
