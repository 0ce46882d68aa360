import { useQueryClient } from "@tanstack/react-query";
import { useRouterState } from "@tanstack/react-router";
import { useEffect, useState, type CSSProperties } from "react";

import { MainScrollContext } from "@/components/layout/main-scroll";
import { readsSettled } from "@/lib/reads-settled";
import { cn } from "@/lib/utils";

import { BudgetScreen } from "@/features/budget/components/budget-screen";

// Input that ends a warm-up at once: the person is doing something, and the window is theirs.
const INPUT_EVENTS = ["pointerdown", "keydown", "wheel"] as const;

const BUDGET_PATH = "/budget";

// The first opening of the budget in a page takes about twice as long as every later one: its
// code runs for the first time, and the web view styles and measures its rows' texts anew. So
// while another screen of an open ledger is shown, once that screen's reads are back and drawn,
// the budget screen is drawn once out of sight, in an invisible box of the frame's size (its
// width and its rows' offset are those the budget will have), and taken away once its own reads
// are back and drawn. Its reads stay in the cache, and the grid's remembered width lets its first
// opening draw the header and the rows in one frame. Once per opened ledger at most: input while
// it draws ends it, and the budget shown first makes it needless. `frame` is the ledger frame's
// scroll box, `className` its padding and scrolling. (It watches the route itself, so that a
// change of screen redraws nothing else.)
export function BudgetWarmUp({
  frame,
  className,
}: {
  frame: HTMLElement | null;
  className: string;
}) {
  const client = useQueryClient();
  const atBudget = useRouterState({ select: (s) => s.location.pathname === BUDGET_PATH });
  // Where it draws, from the moment it starts; `over` once it is drawn, ended or needless.
  const [box, setBox] = useState<CSSProperties | null>(null);
  const [over, setOver] = useState(false);
  const [scrollBox, setScrollBox] = useState<HTMLElement | null>(null);

  useEffect(() => {
    if (atBudget) setOver(true);
  }, [atBudget]);

  useEffect(() => {
    if (over || atBudget || !frame) return;
    let left = false;
    const end = () => setOver(true);
    const listening = box !== null;
    if (listening) for (const type of INPUT_EVENTS) window.addEventListener(type, end, true);
    void readsSettled(client).then(() => {
      if (left) return;
      if (box !== null) return end();
      const { left: x, top, width, height } = frame.getBoundingClientRect();
      setBox({ left: x, top, width, height });
    });
    return () => {
      left = true;
      if (listening) for (const type of INPUT_EVENTS) window.removeEventListener(type, end, true);
    };
  }, [client, frame, box, over, atBudget]);

  if (box === null || over || atBudget) return null;
  return (
    <div
      ref={setScrollBox}
      inert
      data-budget-warm-up=""
      className={cn("pointer-events-none invisible fixed", className)}
      style={box}
    >
      <MainScrollContext.Provider value={scrollBox}>
        <BudgetScreen />
      </MainScrollContext.Provider>
    </div>
  );
}
