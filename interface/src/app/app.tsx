import { QueryClientProvider } from "@tanstack/react-query";
import { RouterProvider } from "@tanstack/react-router";
import { useEffect } from "react";
import { Toaster } from "sonner";

import { CoreEventSubscriber } from "@/app/core-event-subscriber";
import { LiveAnnouncer } from "@/components/live-announcer";
import { router } from "@/app/router";
import { keepRegisterRowsWithin } from "@/features/transactions/api/register-cache";
import { showSuccessFromBeforeReload } from "@/lib/after-reload";
import { queryClient } from "@/lib/query-client";

export function App() {
  // Runs after the toaster's own effects, so it is listening when the toast is raised.
  useEffect(showSuccessFromBeforeReload, []);
  useEffect(() => keepRegisterRowsWithin(queryClient), []);

  return (
    <QueryClientProvider client={queryClient}>
      <CoreEventSubscriber>
        <RouterProvider router={router} />
      </CoreEventSubscriber>
      <LiveAnnouncer />
      {/* Messages are set in the page's own font: the toaster's own list of system fonts cost the
          first message of every session 20-40 ms of font look-ups, in the frame that shows it. */}
      <Toaster
        position="bottom-right"
        richColors
        theme="dark"
        style={{ fontFamily: "var(--font-sans)" }}
      />
    </QueryClientProvider>
  );
}
