import { createContext, useContext } from "react";

// The ledger frame's scrolling element, for virtualised lists that scroll with the page.
export const MainScrollContext = createContext<HTMLElement | null>(null);

export function useMainScrollElement(): HTMLElement | null {
  return useContext(MainScrollContext);
}
