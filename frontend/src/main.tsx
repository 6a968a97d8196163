import "./styles/app.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { QueryClientProvider } from "@tanstack/react-query";
import { App } from "./App";
import { createQueryClient } from "./ipc/queries";
import { PlatformProvider } from "./ui/platform";

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={createQueryClient()}>
        <PlatformProvider>
          <App />
        </PlatformProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
}
