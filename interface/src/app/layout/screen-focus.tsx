import { useRouterState } from "@tanstack/react-router";
import { useCallback, useEffect, useRef, type ReactNode } from "react";

import {
  ScreenHeadingContext,
  type RegisterScreenHeading,
} from "@/components/layout/screen-heading";
import { announce, clearAnnouncement } from "@/lib/announce";
import { pickScreenHeading, screenKey, screenKeepsFocus } from "@/lib/screen-focus";
import { useAppState } from "@/stores/app-state";

// The one place where a new screen takes the focus: at every change of route, and of the open
// budget under the same route, the focus moves to the new screen's heading as soon as it is
// drawn (unless the screen has put it on a field or in a dialog of its own, or the person has
// already moved it with a key or the pointer while the screen was drawn), and the live region
// says the screen's title. The screen the page opens on is left as the page loads it.
export function ScreenFocus({ children }: { children: ReactNode }) {
  // The location the drawn screens belong to: while a route's data loads, the last screen stays.
  const pathname = useRouterState({
    select: (s) => (s.resolvedLocation ?? s.location).pathname,
  });
  const ledgerId = useAppState((s) => s.activeLedgerId);
  const key = screenKey(pathname, ledgerId);

  const headings = useRef(new Set<HTMLElement>());
  const waiting = useRef(false);
  const shownKey = useRef<string | null>(null);
  // A key or pointer press of the person's since the change of screen.
  const personActed = useRef(false);

  const arrive = useCallback(() => {
    if (!waiting.current) return;
    const heading = pickScreenHeading(headings.current);
    if (heading === null) return;
    waiting.current = false;
    const active = document.activeElement;
    const placedByPerson = personActed.current && active !== null && active !== document.body;
    if (!placedByPerson && !screenKeepsFocus(active)) heading.focus();
    announce(heading.textContent ?? "");
  }, []);

  const register = useCallback<RegisterScreenHeading>(
    (heading) => {
      headings.current.add(heading);
      arrive();
      return () => {
        headings.current.delete(heading);
      };
    },
    [arrive],
  );

  useEffect(() => {
    const acted = () => {
      if (waiting.current) personActed.current = true;
    };
    document.addEventListener("keydown", acted, true);
    document.addEventListener("pointerdown", acted, true);
    return () => {
      document.removeEventListener("keydown", acted, true);
      document.removeEventListener("pointerdown", acted, true);
    };
  }, []);

  // Effects run child first: a heading drawn together with the change has registered by now.
  useEffect(() => {
    if (shownKey.current === key) return;
    const first = shownKey.current === null;
    shownKey.current = key;
    if (first) return;
    clearAnnouncement();
    waiting.current = true;
    personActed.current = false;
    arrive();
  }, [key, arrive]);

  return <ScreenHeadingContext.Provider value={register}>{children}</ScreenHeadingContext.Provider>;
}
