import { useNavigate } from "@tanstack/react-router";
import { ArrowLeft } from "lucide-react";

import { Button } from "@/components/ui/button";
import { AgentAccessCard } from "@/features/settings/components/agent-access-card";
import { DataToolsCard } from "@/features/settings/components/data-tools-card";
import { DesktopAppCard, StoragePathsCard } from "@/features/settings/components/info-cards";
import { ScreenHeading } from "@/components/layout/screen-heading";

export function AppSettingsScreen() {
  const navigate = useNavigate();
  return (
    <div className="surface-gradient-warm min-h-screen">
      <main className="mx-auto grid w-full max-w-4xl gap-6 px-6 py-10">
        <header className="flex flex-wrap items-start justify-between gap-4">
          <div className="min-w-0">
            <ScreenHeading className="text-3xl">App Settings</ScreenHeading>
            <p className="mt-1 text-sm text-slate-400">
              Manage desktop storage, backups, and app diagnostics.
            </p>
          </div>
          <Button variant="outline" onClick={() => void navigate({ to: "/budgets" })}>
            <ArrowLeft aria-hidden="true" />
            Back to Budgets
          </Button>
        </header>
        <AgentAccessCard />
        <DataToolsCard />
        <div className="grid gap-6 md:grid-cols-2">
          <StoragePathsCard />
          <DesktopAppCard />
        </div>
      </main>
    </div>
  );
}
