import { createContext, useContext, useEffect, useRef, type ComponentProps } from "react";

import { SCREEN_HEADING } from "@/lib/focus-return";
import { cn } from "@/lib/utils";

/** How a screen's heading makes itself known to the frame; the unregister is returned. */
export type RegisterScreenHeading = (heading: HTMLElement) => () => void;

export const ScreenHeadingContext = createContext<RegisterScreenHeading | null>(null);

// A screen's main heading. The frame moves the focus here when the screen comes up, so it takes
// the focus from a script (never from Tab) and shows no ring for it. A heading whose title is
// still a placeholder ("Account" while the account is read) is `pending`: the frame waits for
// the real title before it moves the focus and says it.
export function ScreenHeading({
  className,
  pending = false,
  ...props
}: ComponentProps<"h1"> & { pending?: boolean }) {
  const register = useContext(ScreenHeadingContext);
  const ref = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    const heading = ref.current;
    if (!register || !heading || pending) return;
    return register(heading);
  }, [register, pending]);
  return (
    <h1
      ref={ref}
      tabIndex={-1}
      {...{ [SCREEN_HEADING]: "" }}
      className={cn("outline-none", className)}
      {...props}
    />
  );
}
