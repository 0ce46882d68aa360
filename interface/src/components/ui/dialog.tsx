import { X } from "lucide-react";
import { Dialog as DialogPrimitive } from "radix-ui";
import { useEffect, useRef, type ComponentProps } from "react";

import { focusTargetAfterClose, rememberOpener, type Opener } from "@/lib/focus-return";
import { cn } from "@/lib/utils";

/*
 * A modal layer blocks pointer events on the body and hands back the value it found when it
 * opened. A dialog opened from a menu finds the menu's block, hands that back on closing, and
 * leaves the whole page deaf to the pointer. Once no dialog is open, the block is lifted.
 */
function releaseBodyPointerEvents() {
  window.setTimeout(() => {
    const open = document.querySelector(
      '[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]',
    );
    if (!open) document.body.style.pointerEvents = "";
  }, 0);
}

export function Dialog({
  open,
  onOpenChange,
  ...props
}: ComponentProps<typeof DialogPrimitive.Root>) {
  const wasOpen = useRef(false);

  // A dialog closed by its owner (after a save, say) never passes through onOpenChange.
  useEffect(() => {
    if (open) {
      wasOpen.current = true;
    } else if (wasOpen.current) {
      wasOpen.current = false;
      releaseBodyPointerEvents();
    }
  }, [open]);

  return (
    <DialogPrimitive.Root
      open={open}
      onOpenChange={(next) => {
        onOpenChange?.(next);
        if (!next) releaseBodyPointerEvents();
      }}
      {...props}
    />
  );
}

export const DialogTrigger = DialogPrimitive.Trigger;
export const DialogPortal = DialogPrimitive.Portal;
export const DialogClose = DialogPrimitive.Close;

export function DialogOverlay({
  className,
  ...props
}: ComponentProps<typeof DialogPrimitive.Overlay>) {
  return (
    <DialogPrimitive.Overlay
      className={cn(
        "fixed inset-0 z-50 bg-slate-950/70 backdrop-blur-[1px] data-[state=open]:animate-fade-in",
        className,
      )}
      {...props}
    />
  );
}

export type DialogContentProps = ComponentProps<typeof DialogPrimitive.Content> & {
  showCloseButton?: boolean;
};

// The library gives the focus back only to a trigger of its own; these dialogs open from plain
// buttons, rows and shortcuts, so the control that had the focus when one opened gets it back,
// found again when its screen has drawn it anew meanwhile, and never the page's body.
export function DialogContent({
  className,
  children,
  showCloseButton = true,
  onOpenAutoFocus,
  onCloseAutoFocus,
  onFocusCapture,
  ...props
}: DialogContentProps) {
  const opener = useRef<Opener | null>(null);
  const openerKnown = useRef(false);
  return (
    <DialogPortal>
      <DialogOverlay />
      <DialogPrimitive.Content
        onOpenAutoFocus={(event) => {
          opener.current = rememberOpener(document.activeElement);
          openerKnown.current = true;
          onOpenAutoFocus?.(event);
        }}
        // A field that focuses itself as the dialog mounts takes the focus before the library
        // looks; the opener is then what the focus came from.
        onFocusCapture={(event) => {
          if (!openerKnown.current) {
            openerKnown.current = true;
            const from = event.relatedTarget;
            opener.current =
              from instanceof Element && !event.currentTarget.contains(from)
                ? rememberOpener(from)
                : null;
          }
          onFocusCapture?.(event);
        }}
        onCloseAutoFocus={(event) => {
          onCloseAutoFocus?.(event);
          const back = focusTargetAfterClose(opener.current);
          opener.current = null;
          openerKnown.current = false;
          if (event.defaultPrevented || !back) return;
          event.preventDefault();
          back.focus({ preventScroll: true });
        }}
        className={cn(
          "fixed top-1/2 left-1/2 z-50 grid max-h-[calc(100vh-2rem)] w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 overflow-y-auto rounded-lg border border-slate-700 bg-slate-900 p-6 text-slate-100 shadow-xl focus:outline-none data-[state=open]:animate-fade-in",
          className,
        )}
        {...props}
      >
        {children}
        {showCloseButton && (
          <DialogPrimitive.Close className="absolute top-4 right-4 cursor-pointer rounded-sm text-slate-400 transition-colors hover:text-slate-100 disabled:pointer-events-none [&_svg]:size-4">
            <X aria-hidden="true" />
            <span className="sr-only">Dismiss dialog</span>
          </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Content>
    </DialogPortal>
  );
}

export function DialogHeader({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      className={cn("flex flex-col gap-2 pr-6 text-center sm:text-left", className)}
      {...props}
    />
  );
}

export function DialogFooter({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      className={cn("flex flex-col-reverse gap-2 sm:flex-row sm:justify-end", className)}
      {...props}
    />
  );
}

export function DialogTitle({ className, ...props }: ComponentProps<typeof DialogPrimitive.Title>) {
  return (
    <DialogPrimitive.Title
      className={cn("text-lg leading-tight font-semibold", className)}
      {...props}
    />
  );
}

export function DialogDescription({
  className,
  ...props
}: ComponentProps<typeof DialogPrimitive.Description>) {
  return (
    <DialogPrimitive.Description className={cn("text-sm text-slate-400", className)} {...props} />
  );
}
