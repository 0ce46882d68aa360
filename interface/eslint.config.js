import { readdirSync } from "node:fs";

import babelParser from "@babel/eslint-parser";
import importPlugin from "eslint-plugin-import";

// Imports flow one way: the shared floors, then the features, then the app that composes them.
// The page-level tests in src/test put features together as the app does, so no zone holds them.
// TypeScript 7 has no parser API for typescript-eslint, so Babel reads the files; the rule only
// needs each import's resolved path, never its types.

const features = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

const shared = ["components", "lib", "stores", "types", "services"];

const zones = [
  ...shared.map((floor) => ({
    target: `./src/${floor}`,
    from: ["./src/features", "./src/app"],
    message: "Shared code must not import a feature or the app; move what both need down here.",
  })),
  {
    target: "./src/features",
    from: "./src/app",
    message: "Only the app composes features; a feature never imports it.",
  },
  ...features.map((feature) => ({
    target: `./src/features/${feature}`,
    from: "./src/features",
    except: [`./${feature}`],
    message:
      "A feature must not import another feature; share it through src/lib or src/components, or compose both in src/app.",
  })),
];

function babelFor(isTSX) {
  return {
    parser: babelParser,
    parserOptions: {
      requireConfigFile: false,
      babelOptions: {
        babelrc: false,
        configFile: false,
        presets: [["@babel/preset-typescript", { isTSX, allExtensions: true }]],
      },
    },
  };
}

export default [
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["src/**/*.ts", "src/**/*.tsx"],
    plugins: { import: importPlugin },
    settings: {
      "import/resolver": { typescript: { project: "./tsconfig.json" } },
    },
    rules: {
      "import/no-restricted-paths": ["error", { zones }],
    },
  },
  { files: ["src/**/*.ts"], languageOptions: babelFor(false) },
  { files: ["src/**/*.tsx"], languageOptions: babelFor(true) },
];
