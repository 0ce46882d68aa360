import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { Toaster } from "sonner";

import { CoreEventSubscriber } from "@/app/core-event-subscriber";
import { router } from "@/app/router";
import { queryClient } from "@/lib/query-client";

export function App() {
  return (
    <QueryClientProvider client={queryClient}>
      <CoreEventSubscriber>
        <RouterProvider router={router} />
      </CoreEventSubscriber>
      <Toaster position="bottom-right" richColors theme="dark" />
    </QueryClientProvider>
  );
}
