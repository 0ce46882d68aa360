import { toast } from "sonner";

import { messageAwareErrorText } from "@/lib/errors";

// A failure toast with the screen's own sentence as its title and, where the core said why, the
// core's message beneath it, so a refusal never reaches the person as a bare "try again".
export function toastFailure(title: string, error: unknown): void {
  const reason = messageAwareErrorText(error, "");
  toast.error(title, reason.length > 0 && reason !== title ? { description: reason } : undefined);
}
