import { memo } from "react";

import { plainAmount, type RowFormats } from "@/components/register/shared-cells";
import { virtualRowStyle } from "@/features/transactions/components/transaction-row";
import {
  monthLabel,
  netMinor,
  transactionCountLabel,
  type MonthHeaderItem,
} from "@/features/transactions/lib/grouping";
import { minorToMajor } from "@/lib/format";
import { cn } from "@/lib/utils";

export const MonthHeader = memo(function MonthHeader({
  item,
  formats,
  offset,
  measureRef,
  dataIndex,
}: {
  item: MonthHeaderItem;
  formats: RowFormats;
  offset: number;
  measureRef?: (element: HTMLElement | null) => void;
  dataIndex?: number;
}) {
  const major = (minor: number) => plainAmount(minorToMajor(minor, formats.minorUnit), formats);
  const net = netMinor(item);
  return (
    <div
      ref={measureRef}
      data-index={dataIndex}
      role="row"
      className="flex h-[37px] items-center gap-4 border-b border-slate-800 bg-slate-900/90 px-3 text-xs"
      style={virtualRowStyle(offset)}
    >
      <span role="cell" className="font-display text-sm font-semibold text-slate-100">
        {monthLabel(item.month)}
      </span>
      <span role="cell" className="text-slate-400">
        {transactionCountLabel(item.count, formats.numberFormat)}
      </span>
      <span className="ml-auto flex items-center gap-4 font-mono tabular-nums">
        <span role="cell" className="text-slate-400">
          Out <span className="text-slate-200">{major(item.outMinor)}</span>
        </span>
        <span role="cell" className="text-slate-400">
          In <span className="text-emerald-400">{major(item.inMinor)}</span>
        </span>
        <span role="cell" className="text-slate-400">
          Net{" "}
          <span className={cn(net >= 0 ? "text-emerald-400" : "text-red-400")}>
            {`${net >= 0 ? "+" : "-"}${major(Math.abs(net))}`}
          </span>
        </span>
      </span>
    </div>
  );
});
