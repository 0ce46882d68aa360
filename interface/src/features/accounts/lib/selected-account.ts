// The route's account: "/accounts/<id>" names one; any other path leaves the caller's choice.
export function selectedAccountFromPath(
  pathname: string,
  fallback: string | undefined,
): string | undefined {
  const match = /^\/accounts\/([^/]+)\/?$/.exec(pathname);
  if (!match?.[1]) return fallback;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return match[1];
  }
}
