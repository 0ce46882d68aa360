// The grid draws a grip on every row and an ellipsis in every cell; as one path each they cost
// the page two elements instead of a shape per dot. Drawn like their lucide counterparts (dots
// of radius 2 on a 24-unit square).
const dots = (centres: [number, number][]) =>
  centres.map(([x, y]) => `M${x - 2} ${y}a2 2 0 1 0 4 0a2 2 0 1 0-4 0`).join("");

const GRIP = dots([
  [9, 5],
  [9, 12],
  [9, 19],
  [15, 5],
  [15, 12],
  [15, 19],
]);
const ELLIPSIS = dots([
  [5, 12],
  [12, 12],
  [19, 12],
]);

function DotIcon({ path, className }: { path: string; className?: string }) {
  return (
    <svg viewBox="0 0 24 24" fill="currentColor" aria-hidden="true" className={className}>
      <path d={path} />
    </svg>
  );
}

export const GripDots = ({ className }: { className?: string }) => (
  <DotIcon path={GRIP} className={className} />
);

export const EllipsisDots = ({ className }: { className?: string }) => (
  <DotIcon path={ELLIPSIS} className={className} />
);
