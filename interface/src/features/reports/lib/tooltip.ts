// Tooltips are HTML that ECharts places in the page, so every name the person typed is escaped.
export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

export interface TooltipRow {
  label: string;
  value: string;
  /** A colour dot before the label. */
  dot?: string;
  /** The value's own colour. */
  color?: string;
}

function rowHtml({ label, value, dot, color }: TooltipRow): string {
  const marker = dot
    ? `<span style="display:inline-block;width:8px;height:8px;border-radius:9999px;margin-right:6px;background:${dot}"></span>`
    : "";
  const valueStyle = `font-variant-numeric:tabular-nums;font-weight:500${color ? `;color:${color}` : ""}`;
  return (
    `<div style="display:flex;justify-content:space-between;align-items:center;gap:16px;line-height:1.6">` +
    `<span style="display:inline-flex;align-items:center;opacity:0.8">${marker}${escapeHtml(label)}</span>` +
    `<span style="${valueStyle}">${escapeHtml(value)}</span></div>`
  );
}

// A bold title line, then groups of rows with a thin rule between groups.
export function tooltipHtml(title: string, groups: readonly (readonly TooltipRow[])[]): string {
  const rule = `<div style="height:1px;margin:4px 0;background:rgba(255,255,255,0.12)"></div>`;
  const body = groups
    .filter((rows) => rows.length > 0)
    .map((rows) => rows.map(rowHtml).join(""))
    .join(rule);
  return `<div style="font-weight:700;margin-bottom:4px">${escapeHtml(title)}</div>${body}`;
}
