/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { availableParallelism } from "node:os";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// The built files are embedded in the program and served from its own URL scheme, so asset
// paths stay absolute from the root. The development server is for work on the interface only;
// the program never loads it.
export default defineConfig({
  plugins: [react(), tailwindcss()],
  resolve: {
    alias: { "@": fileURLToPath(new URL("./src", import.meta.url)) },
  },
  clearScreen: false,
  server: {
    host: "127.0.0.1",
    port: 1420,
    strictPort: true,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The program serves one script from memory; splitting it would only add requests.
    chunkSizeWarningLimit: 1024,
    // The page's policy admits no data: URLs, so small assets stay files of their own.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Typing through user-event on a loaded machine can take seconds; a test is about what
    // happens, never how fast.
    testTimeout: 30000,
    // One worker per core: the default leaves one core idle, which on a 2-core machine halves
    // the run. Most of a file's time is starting its jsdom window, not its tests.
    maxWorkers: availableParallelism(),
  },
});
