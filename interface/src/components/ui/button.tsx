import { cva, type VariantProps } from "class-variance-authority";
import { Slot as SlotPrimitive } from "radix-ui";
import { useId, type ComponentProps, type MouseEvent } from "react";

import { cn } from "@/lib/utils";

export const buttonVariants = cva(
  "inline-flex shrink-0 cursor-pointer items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium transition-colors disabled:pointer-events-none disabled:opacity-50 [&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
  {
    variants: {
      variant: {
        default: "bg-purple-600 text-white shadow-sm hover:bg-purple-700",
        destructive: "bg-red-600 text-white shadow-sm hover:bg-red-500",
        outline:
          "border border-slate-700 bg-transparent text-slate-200 hover:bg-slate-800 hover:text-slate-50",
        secondary: "bg-slate-800 text-slate-100 hover:bg-slate-700",
        ghost: "text-slate-300 hover:bg-slate-800 hover:text-slate-50",
        link: "text-purple-400 underline-offset-4 hover:text-purple-300 hover:underline",
      },
      size: {
        default: "h-10 px-4 py-2",
        sm: "h-9 px-3",
        lg: "h-11 px-8",
        icon: "size-10",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

export type ButtonProps = ComponentProps<"button"> &
  VariantProps<typeof buttonVariants> & {
    /** Lends the button's look and behaviour to the single child element (a link, say). */
    asChild?: boolean;
    /**
     * Why the button cannot be used now. It then looks disabled and does nothing, but keeps the
     * focus and says the reason as its description, so a keyboard or screen-reader user learns
     * it as a pointer's tooltip tells it.
     */
    disabledReason?: string;
  };

export function Button({
  className,
  variant,
  size,
  asChild = false,
  disabledReason,
  ...props
}: ButtonProps) {
  const reasonId = useId();
  const Comp = asChild ? SlotPrimitive.Slot : "button";
  if (disabledReason === undefined) {
    return <Comp className={cn(buttonVariants({ variant, size }), className)} {...props} />;
  }
  const {
    disabled: _disabled,
    onClick: _onClick,
    "aria-describedby": describedBy,
    ...rest
  } = props;
  return (
    <>
      <Comp
        {...rest}
        aria-disabled="true"
        aria-describedby={describedBy ? `${describedBy} ${reasonId}` : reasonId}
        onClick={(event: MouseEvent<HTMLButtonElement>) => event.preventDefault()}
        className={cn(
          buttonVariants({ variant, size }),
          "cursor-not-allowed opacity-50",
          className,
        )}
      />
      <span id={reasonId} hidden>
        {disabledReason}
      </span>
    </>
  );
}
