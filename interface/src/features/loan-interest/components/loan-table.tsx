import type { ComponentProps, ReactNode } from "react";

import {
  Table,
  TableBody,
  TableCell,
  TableHead,
  TableHeader,
  TableRow,
} from "@/components/ui/table";
import { cn } from "@/lib/utils";

export interface LoanColumn {
  label: string;
  numeric?: boolean;
}

// Framed, and scrolling inside the frame when a className caps its height.
export function LoanTable({
  columns,
  className,
  children,
  ...props
}: Omit<ComponentProps<typeof Table>, "children"> & {
  columns: readonly LoanColumn[];
  children: ReactNode;
}) {
  return (
    <div className={cn("rounded-md border border-slate-800", className)}>
      <Table {...props}>
        <TableHeader>
          <TableRow>
            {columns.map((column) => (
              <TableHead key={column.label} className={column.numeric ? "text-right" : undefined}>
                {column.label}
              </TableHead>
            ))}
          </TableRow>
        </TableHeader>
        <TableBody>{children}</TableBody>
      </Table>
    </div>
  );
}

export function NumberCell({ children }: { children: ReactNode }) {
  return <TableCell className="text-right font-mono tabular-nums">{children}</TableCell>;
}
