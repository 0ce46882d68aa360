// A value axis that always shows 0 and leaves room above the tallest bar for the legend:
// from (minimum − 5 % of the span) to (maximum + 10 % of the span), in whole units.
export function valueAxisRange(values: readonly number[]): { min: number; max: number } {
  let min = 0;
  let max = 0;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const span = Math.max(max - min, 1);
  return { min: Math.floor(min - span * 0.05), max: Math.ceil(max + span * 0.1) };
}

// For a category axis of `points` labels: rotated when crowded, and above 24 only every
// (⌊points ÷ 12⌋)th label.
export function crowdedAxisLabels(points: number) {
  const crowded = points > 18;
  return {
    rotate: crowded ? 45 : 0,
    fontSize: crowded ? 10 : 12,
    interval: points > 24 ? Math.floor(points / 12) - 1 : 0,
  };
}
