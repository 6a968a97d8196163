import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { App } from "./App";
import { createQueryClient, listenForWindowFocus } from "./ipc/queries";
import { PlatformProvider } from "./ui/platform";
import { TooltipLayer } from "./ui/TooltipLayer";

export function Root() {
  const [client] = useState(createQueryClient);
  useEffect(() => listenForWindowFocus(), []);
  return (
    <QueryClientProvider client={client}>
      <PlatformProvider>
        <App />
        <TooltipLayer />
      </PlatformProvider>
    </QueryClientProvider>
  );
}

/** Renders the page into #root; a page without it is a broken build, not an empty window. */
export function mountApp(doc: Document = document) {
  const element = doc.getElementById("root");
  if (!element) throw new Error("#root missing");
  const root = createRoot(element);
  root.render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
  return root;
}
