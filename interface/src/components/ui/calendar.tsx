import { ChevronDown, ChevronLeft, ChevronRight, ChevronUp } from "lucide-react";
import { useEffect, useRef, type ComponentProps } from "react";
import {
  DayPicker,
  getDefaultClassNames,
  type ChevronProps,
  type DayButtonProps,
} from "react-day-picker";

import { buttonVariants } from "@/components/ui/button";
import { cn } from "@/lib/utils";

export type CalendarProps = ComponentProps<typeof DayPicker>;

export function Calendar({
  className,
  classNames,
  showOutsideDays = true,
  captionLayout = "label",
  components,
  labels,
  ...props
}: CalendarProps) {
  const defaults = getDefaultClassNames();
  return (
    <DayPicker
      showOutsideDays={showOutsideDays}
      captionLayout={captionLayout}
      className={cn("w-fit p-3 text-slate-100", className)}
      classNames={{
        root: defaults.root,
        months: cn("relative flex flex-col gap-4 sm:flex-row", defaults.months),
        month: cn("flex w-full flex-col gap-4", defaults.month),
        nav: cn(
          "absolute inset-x-0 top-0 flex w-full items-center justify-between gap-1",
          defaults.nav,
        ),
        button_previous: cn(
          buttonVariants({ variant: "ghost", size: "icon" }),
          "size-8 aria-disabled:opacity-50",
          defaults.button_previous,
        ),
        button_next: cn(
          buttonVariants({ variant: "ghost", size: "icon" }),
          "size-8 aria-disabled:opacity-50",
          defaults.button_next,
        ),
        month_caption: cn(
          "flex h-8 w-full items-center justify-center px-8",
          defaults.month_caption,
        ),
        caption_label: cn("text-sm font-medium select-none", defaults.caption_label),
        month_grid: "w-full border-collapse",
        weekdays: cn("flex", defaults.weekdays),
        weekday: cn(
          "w-9 flex-1 text-[0.8rem] font-normal text-slate-400 select-none",
          defaults.weekday,
        ),
        week: cn("mt-1 flex w-full", defaults.week),
        day: cn("relative aspect-square w-9 p-0 text-center select-none", defaults.day),
        today: defaults.today,
        outside: cn("text-slate-400", defaults.outside),
        disabled: cn("opacity-40", defaults.disabled),
        hidden: cn("invisible", defaults.hidden),
        ...classNames,
      }}
      labels={{ labelDayButton: dayButtonLabel, ...labels }}
      components={{
        Chevron: CalendarChevron,
        DayButton: CalendarDayButton,
        ...components,
      }}
      {...props}
    />
  );
}

// A day's name begins with the number it shows ("17 December 2026, Thursday"), so that a person
// who says what they see reaches it by voice.
function dayButtonLabel(date: Date, modifiers: { today?: boolean; selected?: boolean }): string {
  const month = date.toLocaleDateString("en-US", { month: "long", year: "numeric" });
  const weekday = date.toLocaleDateString("en-US", { weekday: "long" });
  const marks = [modifiers.today && "today", modifiers.selected && "selected"].filter(Boolean);
  return [`${date.getDate()} ${month}`, weekday, ...marks].join(", ");
}

function CalendarChevron({ className, orientation }: ChevronProps) {
  const Icon =
    orientation === "left"
      ? ChevronLeft
      : orientation === "right"
        ? ChevronRight
        : orientation === "up"
          ? ChevronUp
          : ChevronDown;
  return <Icon aria-hidden="true" className={cn("size-4", className)} />;
}

export function CalendarDayButton({ className, day, modifiers, ...props }: DayButtonProps) {
  const ref = useRef<HTMLButtonElement>(null);

  // The grid moves keyboard focus by marking a day as focused; the button must take it.
  useEffect(() => {
    if (modifiers.focused) ref.current?.focus();
  }, [modifiers.focused]);

  const selected = modifiers.selected && !modifiers.range_middle;
  return (
    <button
      ref={ref}
      data-day={day.isoDate}
      className={cn(
        buttonVariants({ variant: "ghost", size: "icon" }),
        "size-9 font-normal text-inherit",
        modifiers.today && !selected && "ring-1 ring-pink-500/70",
        modifiers.range_middle && "rounded-none bg-purple-950 text-purple-200",
        selected && "bg-purple-600 text-white hover:bg-purple-700 hover:text-white",
        className,
      )}
      {...props}
    />
  );
}
