// Builds the panes harness page into a temporary folder for the pane browser tests.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

export async function buildPanesHarness() {
  const outDir = mkdtempSync(join(tmpdir(), "qv-panes-harness-"));
  await build({
    configFile: false,
    logLevel: "warn",
    root: fileURLToPath(new URL("./harness/panes", import.meta.url)),
    base: "/",
    build: {
      target: "es2022",
      outDir,
      emptyOutDir: true,
      cssCodeSplit: false,
      assetsInlineLimit: 0,
      modulePreload: { polyfill: false },
      rollupOptions: {
        onwarn(warning, warn) {
          if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
          warn(warning);
        },
        output: { entryFileNames: "assets/panes.js", assetFileNames: "assets/[name][extname]", codeSplitting: false },
      },
    },
  });
  return { dir: outDir, remove: () => rmSync(outDir, { recursive: true, force: true }) };
}
