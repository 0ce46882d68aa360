import { useSyncExternalStore } from "react";

import { currentAnnouncement, subscribeAnnouncements } from "@/lib/announce";

// The page's one polite live region. It stays in the document for the life of the page (a
// region that appears together with its text is not read by every screen reader), and a modal
// dialog leaves it exposed: the dialogs hide everything but themselves and live regions.
export function LiveAnnouncer() {
  const announcement = useSyncExternalStore(subscribeAnnouncements, currentAnnouncement);
  return (
    <div role="status" aria-live="polite" aria-atomic="true" className="sr-only">
      {announcement && <span key={announcement.id}>{announcement.text}</span>}
    </div>
  );
}
