import { autoUpdate, flip, offset, shift, useFloating } from "@floating-ui/react";
import {
  useCallback,
  useEffect,
  useId,
  useRef,
  useState,
  type FocusEvent,
  type MouseEvent,
  type PointerEvent,
} from "react";
import { createPortal } from "react-dom";

// The page's tooltip, for a control that every register row carries: it holds nothing but a
// little state until it opens. A tooltip of the shared kind brings its own provider, popper and
// listeners, and on a register that draws thirty rows at a time (and more with each scroll) they
// cost about as much as the rest of the rows together. It opens as that one does: 300 ms after
// the pointer moves over the control, at once when the control takes the keyboard's focus, and
// closes when the pointer leaves, on a press or a click, on Escape, on losing focus and when the
// page scrolls.
const DELAY_MS = 300;

export interface HoverTipTrigger {
  "aria-describedby"?: string;
  onPointerMove: (event: PointerEvent<HTMLElement>) => void;
  onPointerLeave: () => void;
  onPointerDown: () => void;
  onFocus: (event: FocusEvent<HTMLElement>) => void;
  onBlur: () => void;
  /** Call from the control's own click handler. */
  onClickClose: (event: MouseEvent<HTMLElement>) => void;
}

export function useHoverTip(text: string) {
  const id = useId();
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const timer = useRef(0);
  const moved = useRef(false);
  const pressed = useRef(false);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  const close = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = 0;
    setAnchor(null);
  }, []);

  const trigger: HoverTipTrigger = {
    "aria-describedby": anchor ? id : undefined,
    onPointerMove: (event) => {
      if (event.pointerType === "touch" || moved.current) return;
      moved.current = true;
      const target = event.currentTarget;
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => setAnchor(target), DELAY_MS);
    },
    onPointerLeave: () => {
      moved.current = false;
      close();
    },
    onPointerDown: () => {
      close();
      pressed.current = true;
      document.addEventListener("pointerup", () => (pressed.current = false), { once: true });
    },
    onFocus: (event) => {
      if (!pressed.current) setAnchor(event.currentTarget);
    },
    onBlur: close,
    onClickClose: close,
  };

  const tip = anchor ? <TipContent id={id} text={text} anchor={anchor} onClose={close} /> : null;
  return { trigger, tip };
}

function TipContent({
  id,
  text,
  anchor,
  onClose,
}: {
  id: string;
  text: string;
  anchor: HTMLElement;
  onClose: () => void;
}) {
  const { refs, floatingStyles } = useFloating({
    elements: { reference: anchor },
    placement: "top",
    strategy: "fixed",
    middleware: [offset(4), flip(), shift()],
    whileElementsMounted: autoUpdate,
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    const onScroll = (event: Event) => {
      if (event.target instanceof Node && event.target.contains(anchor)) onClose();
    };
    document.addEventListener("keydown", onKey);
    window.addEventListener("scroll", onScroll, { capture: true, passive: true });
    return () => {
      document.removeEventListener("keydown", onKey);
      window.removeEventListener("scroll", onScroll, { capture: true });
    };
  }, [anchor, onClose]);

  return createPortal(
    <div ref={refs.setFloating} style={floatingStyles} className="z-50">
      <div
        id={id}
        role="tooltip"
        className="max-w-xs rounded-md border border-slate-700 bg-slate-800 px-3 py-1.5 text-xs text-slate-100 shadow-lg animate-fade-in"
      >
        {text}
      </div>
    </div>,
    document.body,
  );
}
