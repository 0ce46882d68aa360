import type { ChartTable } from "@/features/reports/lib/chart-tables";

// The chart's figures for screen readers, named like the chart; hidden from sight, where the
// canvas shows them. The box that hides them is a div: a table grows to its content whatever
// its size says, and would spill over the card.
export function ChartFigures({ label, table }: { label: string; table: ChartTable }) {
  const [corner, ...heads] = table.columns;
  return (
    <div className="sr-only">
      <table>
        <caption>{label}</caption>
        <thead>
          <tr>
            <th scope="col">{corner}</th>
            {heads.map((head, i) => (
              <th key={i} scope="col">
                {head}
              </th>
            ))}
          </tr>
        </thead>
        <tbody>
          {table.rows.map(([name, ...cells], r) => (
            <tr key={r}>
              <th scope="row">{name}</th>
              {cells.map((cell, c) => (
                <td key={c}>{cell}</td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
