import { useEffect, useState } from "react";

import { getAppInfo } from "@/features/app-info/api/get-app-info";

type VersionState =
  { status: "loading" } | { status: "ready"; version: string } | { status: "failed" };

export function StartScreen() {
  const [state, setState] = useState<VersionState>({ status: "loading" });

  useEffect(() => {
    let active = true;
    getAppInfo().then(
      (info) => active && setState({ status: "ready", version: info.version }),
      () => active && setState({ status: "failed" }),
    );
    return () => {
      active = false;
    };
  }, []);

  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-3 bg-stone-50 text-stone-900">
      <h1 className="font-display text-5xl font-semibold tracking-tight text-emerald-900">
        Quillmarsh
      </h1>
      <p className="font-mono text-sm text-stone-500" aria-live="polite">
        {state.status === "ready" && `Version ${state.version}`}
        {state.status === "failed" && "Version unavailable"}
      </p>
    </main>
  );
}
