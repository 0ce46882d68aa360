import { useQueryClient } from "@tanstack/react-query";
import { useRouterState } from "@tanstack/react-router";
import { useEffect, useState, type CSSProperties } from "react";

import { MainScrollContext } from "@/components/layout/main-scroll";
import { readsSettled } from "@/lib/reads-settled";
import { cn } from "@/lib/utils";

import { BudgetScreen } from "@/features/budget/components/budget-screen";

// Whether the budget has been drawn in this page: shown, or drawn out of sight by a warm-up.
let budgetDrawn = false;

// Input that ends a warm-up at once: the person is doing something, and the window is theirs.
const INPUT_EVENTS = ["pointerdown", "keydown", "wheel"] as const;

// The first opening of the budget in a page takes about twice as long as every later one: its
// code runs for the first time, and the web view styles and measures its rows' texts anew. So
// while another screen of the ledger is shown, once that screen's reads are back and drawn, the
// budget screen is drawn once out of sight, in an invisible box of the frame's size (its width
// and its rows' offset are those the budget will have), and taken away once its own reads are
// back and drawn. Its reads stay in the cache, and the grid's remembered width lets its first
// opening draw the header and the rows in one frame. Input ends it early; another screen shown
// later tries again. `frame` is the ledger frame's scroll box, `className` its padding and
// scrolling. (It watches the route itself, so that a change of screen redraws nothing else.)
export function BudgetWarmUp(props: WarmUpProps) {
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const atBudget = pathname === BUDGET_PATH;
  useEffect(() => {
    if (atBudget) budgetDrawn = true;
  }, [atBudget]);
  return atBudget ? null : <WarmUpBox key={pathname} {...props} />;
}

const BUDGET_PATH = "/budget";

interface WarmUpProps {
  frame: HTMLElement | null;
  className: string;
}

function WarmUpBox({ frame, className }: WarmUpProps) {
  const client = useQueryClient();
  const [box, setBox] = useState<CSSProperties | null>(null);
  const [over, setOver] = useState(budgetDrawn);
  const [scrollBox, setScrollBox] = useState<HTMLElement | null>(null);

  useEffect(() => {
    if (over || !frame) return;
    let left = false;
    const end = () => setOver(true);
    for (const type of INPUT_EVENTS) window.addEventListener(type, end, true);
    void readsSettled(client).then(() => {
      if (left) return;
      if (box === null) {
        if (budgetDrawn) return end();
        const { left: x, top, width, height } = frame.getBoundingClientRect();
        setBox({ left: x, top, width, height });
      } else {
        budgetDrawn = true;
        end();
      }
    });
    return () => {
      left = true;
      for (const type of INPUT_EVENTS) window.removeEventListener(type, end, true);
    };
  }, [client, frame, box, over]);

  if (over || box === null) return null;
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
