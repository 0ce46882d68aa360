// The charts' colours and fonts are the page's own: each is read from the style sheet's theme
// variable of the same name (`--color-emerald-500`, `--font-sans`), so a change to the theme
// reaches the charts too. The style sheet only carries the variables some class uses, so each
// name has the theme's value (in sRGB hex) to fall back on. The canvas gets hex, not the
// sheet's oklch text: ECharts mixes and fades colours itself and reads only rgb and hex forms.

const THEME_HEX = {
  "amber-200": "#fee685",
  "amber-300": "#ffd230",
  "amber-400": "#ffb900",
  "amber-500": "#fe9a00",
  "amber-600": "#e17100",
  "amber-700": "#bb4d00",
  "amber-800": "#973c00",
  "amber-900": "#7b3306",
  "blue-200": "#bedbff",
  "blue-300": "#8ec5ff",
  "blue-400": "#51a2ff",
  "blue-500": "#2b7fff",
  "blue-600": "#155dfc",
  "blue-700": "#1447e6",
  "blue-800": "#193cb8",
  "blue-900": "#1c398e",
  "cyan-200": "#a2f4fd",
  "cyan-300": "#53eafd",
  "cyan-400": "#00d3f2",
  "cyan-500": "#00b8db",
  "cyan-600": "#0092b8",
  "cyan-700": "#007595",
  "cyan-800": "#005f78",
  "cyan-900": "#104e64",
  "emerald-400": "#00d492",
  "emerald-500": "#00bc7d",
  "emerald-600": "#009966",
  "green-400": "#05df72",
  "indigo-400": "#7c86ff",
  "lime-200": "#d8f999",
  "lime-300": "#bbf451",
  "lime-400": "#9ae600",
  "lime-500": "#7ccf00",
  "lime-600": "#5ea500",
  "lime-700": "#497d00",
  "lime-800": "#3c6300",
  "lime-900": "#35530e",
  "orange-400": "#ff8904",
  "pink-200": "#fccee8",
  "pink-300": "#fda5d5",
  "pink-400": "#fb64b6",
  "pink-500": "#f6339a",
  "pink-600": "#e60076",
  "pink-700": "#c6005c",
  "pink-800": "#a3004c",
  "pink-900": "#861043",
  "purple-200": "#e9d4ff",
  "purple-300": "#dab2ff",
  "purple-400": "#c27aff",
  "purple-500": "#ad46ff",
  "purple-600": "#9810fa",
  "purple-700": "#8200db",
  "purple-800": "#6e11b0",
  "purple-900": "#59168b",
  "red-300": "#ffa2a2",
  "red-400": "#ff6467",
  "red-600": "#e7000b",
  "rose-200": "#ffccd3",
  "rose-300": "#ffa1ad",
  "rose-400": "#ff637e",
  "rose-500": "#ff2056",
  "rose-600": "#ec003f",
  "rose-700": "#c70036",
  "rose-800": "#a50036",
  "rose-900": "#8b0836",
  "sky-200": "#b8e6fe",
  "sky-300": "#74d4ff",
  "sky-400": "#00bcff",
  "sky-500": "#00a6f4",
  "sky-600": "#0084d1",
  "sky-700": "#0069a8",
  "sky-800": "#00598a",
  "sky-900": "#024a70",
  "slate-100": "#f1f5f9",
  "slate-300": "#cad5e2",
  "slate-400": "#90a1b9",
  "slate-700": "#314158",
  "slate-800": "#1d293d",
  "slate-900": "#0f172b",
  "slate-950": "#020618",
  "teal-400": "#00d5be",
  "violet-400": "#a684ff",
} as const;

export type ThemeColorName = keyof typeof THEME_HEX;

const FALLBACK_FONTS = {
  sans: '"DM Sans Variable", "DM Sans", system-ui, sans-serif',
  mono: '"JetBrains Mono Variable", "JetBrains Mono", ui-monospace, monospace',
};

function cssVariable(name: string): string {
  if (typeof document === "undefined") return "";
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
}

function toSrgbByte(linear: number): number {
  const x = Math.min(1, Math.max(0, linear));
  const encoded = x <= 0.0031308 ? 12.92 * x : 1.055 * x ** (1 / 2.4) - 0.055;
  return Math.round(encoded * 255);
}

// "oklch(62.7% 0.265 303.9)" or "oklch(.627 .265 303.9)" to "#rrggbb"; null for anything else.
export function oklchToHex(text: string): string | null {
  const match =
    /^oklch\(\s*([\d.]+)(%?)\s+([\d.]+)\s+([\d.]+)(?:deg)?\s*(?:\/\s*[\d.%]+\s*)?\)$/i.exec(
      text.trim(),
    );
  if (!match) return null;
  const lightness = Number(match[1]) / (match[2] ? 100 : 1);
  const chroma = Number(match[3]);
  const hue = (Number(match[4]) * Math.PI) / 180;
  const a = chroma * Math.cos(hue);
  const b = chroma * Math.sin(hue);
  const l = (lightness + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (lightness - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (lightness - 0.0894841775 * a - 1.291485548 * b) ** 3;
  const rgb = [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s,
  ];
  return `#${rgb.map((v) => toSrgbByte(v).toString(16).padStart(2, "0")).join("")}`;
}

const resolved = new Map<string, string>();

export function themeColor(name: ThemeColorName): string {
  let color = resolved.get(name);
  if (color === undefined) {
    const value = cssVariable(`--color-${name}`);
    color = (/^#[0-9a-f]{6}$/i.test(value) ? value : oklchToHex(value)) ?? THEME_HEX[name];
    resolved.set(name, color);
  }
  return color;
}

export function themeFont(kind: "sans" | "mono"): string {
  return cssVariable(`--font-${kind}`) || FALLBACK_FONTS[kind];
}

// "#rrggbb" with an opacity, for the few translucent strokes and fills.
export function withAlpha(hex: string, alpha: number): string {
  const n = Number.parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}
