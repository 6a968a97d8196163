import { defineConfig } from "vitest/config";

// One page, one style sheet, one module, under fixed names the shell embeds.
export default defineConfig({
  base: "/",
  build: {
    target: "es2022",
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rollupOptions: {
      // Libraries' "use client" markers mean nothing in a single bundle.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/app.js",
        chunkFileNames: "assets/app-[name].js",
        assetFileNames: (asset) => (asset.names?.some((n) => n.endsWith(".css")) ? "assets/app.css" : "assets/[name][extname]"),
        codeSplitting: false,
      },
    },
  },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    environment: "node",
    // One environment per worker thread instead of one per file: setting up the DOM and
    // importing React again for each file cost five times the tests themselves. Files must
    // leave no state behind (Testing Library's cleanup unmounts; timers and mocks are restored).
    pool: "threads",
    isolate: false,
    // Tests wait on conditions; the limit only bounds a hang, and a machine busy with other work
    // can take seconds to render a large list under the DOM library.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
