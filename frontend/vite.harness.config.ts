import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

// A test-only page that mounts single components with the fake bridge; never part of dist/.
export default defineConfig({
  root: fileURLToPath(new URL("./browser-tests/harness", import.meta.url)),
  base: "/",
  build: {
    target: "es2022",
    outDir: fileURLToPath(new URL("./dist-harness", import.meta.url)),
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
      output: {
        entryFileNames: "assets/harness.js",
        assetFileNames: "assets/[name][extname]",
        codeSplitting: false,
      },
    },
  },
});
