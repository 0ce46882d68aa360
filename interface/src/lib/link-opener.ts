import { toast } from "sonner";

import { bridge } from "@/lib/native-bridge";

export async function openLink(url: string | null | undefined): Promise<void> {
  if (!url) return;
  try {
    await bridge.openExternalUrl(url);
  } catch {
    toast.error("Could not open link");
  }
}
