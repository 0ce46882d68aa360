import { Outlet } from "@tanstack/react-router";
import { useState } from "react";

import { Sidebar } from "@/app/layout/sidebar";
import { MainScrollContext } from "@/components/layout/main-scroll";
import { cn } from "@/lib/utils";

import { BudgetWarmUp } from "@/features/budget/components/budget-warm-up";

// The scroll box's scrolling and padding, which the budget's warm-up box copies.
const FRAME_BOX = "overflow-y-scroll px-6 pt-2 pb-6";

export function LedgerFrame() {
  const [scrollElement, setScrollElement] = useState<HTMLElement | null>(null);
  return (
    <div className="surface-gradient-warm flex h-screen overflow-hidden">
      <Sidebar />
      {/* The scroll bar is always there (its track is transparent), so that a screen growing
          taller than the window does not narrow its content: the grid and the register lay
          their columns out again at every change of width, which restyles every drawn cell. */}
      <main ref={setScrollElement} className={cn("surface-glow-teal min-w-0 flex-1", FRAME_BOX)}>
        <MainScrollContext.Provider value={scrollElement}>
          <Outlet />
        </MainScrollContext.Provider>
      </main>
      <BudgetWarmUp frame={scrollElement} className={FRAME_BOX} />
    </div>
  );
}
