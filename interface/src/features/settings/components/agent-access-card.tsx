import { Copy, Eye, EyeOff, RefreshCw } from "lucide-react";
import { useEffect, useId, useState, type MouseEvent } from "react";
import { toast } from "sonner";

import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from "@/components/ui/card";
import { ConfirmationDialog } from "@/components/ui/confirmation-dialog";
import { Label } from "@/components/ui/label";
import { Skeleton } from "@/components/ui/skeleton";
import { Switch } from "@/components/ui/switch";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import {
  useMcpStatus,
  useSetMcpEnabled,
  useTokenReads,
} from "@/features/settings/api/use-agent-access";
import {
  agentSnippet,
  HIDDEN_TOKEN,
  statusLine,
  TOKEN_PLACEHOLDER,
  type SnippetKind,
} from "@/features/settings/lib/agent-access";
import { writeClipboard } from "@/features/settings/lib/clipboard";
import { CLAUDE_CODE_MCP_DOCS_URL, CODEX_MCP_DOCS_URL } from "@/features/settings/lib/docs-links";
import { messageAwareErrorText } from "@/lib/errors";
import { MCP_STATUS_REFETCH_MS } from "@/lib/query-client";
import { bridge } from "@/lib/native-bridge";
import { toastFailure } from "@/lib/toast";
import { cn } from "@/lib/utils";
import type { McpStatusDto } from "@/types/api";

const CAPABILITIES = [
  "Agents can read budgets, accounts and balances, categories, payees, transactions, monthly budgets, spending, and scheduled rows.",
  "They can import transactions, create categories, assign budget amounts, rename payees, and clear and reconcile.",
  "They can edit transactions and undo their own imports after a preview, but cannot delete other transactions, move them between accounts, or convert transfers.",
  "Anything an agent reads is sent to the agent's model provider.",
];

// The token the card has fetched, held for as long as the screen is open and never cached
// beyond it: leaving the screen forgets it.
function useHeldToken() {
  const { fetchToken, rotateToken } = useTokenReads();
  const [token, setToken] = useState<string | null>(null);
  const [noToken, setNoToken] = useState(false);
  const [revealed, setRevealed] = useState(false);

  const obtain = async (): Promise<string | null> => {
    if (token !== null) return token;
    try {
      const fetched = await fetchToken();
      setToken(fetched);
      setNoToken(fetched === null);
      return fetched;
    } catch (error) {
      toastFailure("Could not load the token.", error);
      return null;
    }
  };

  // The write starts inside the click, with the text still on its way: the web view refuses a
  // clipboard write that comes after an awaited command.
  const copy = async (build: (token: string) => string, done: string) => {
    const text = obtain().then((t) => (t === null ? null : build(t)));
    try {
      if (await writeClipboard(text)) toast.success(done);
    } catch (error) {
      toastFailure("Could not copy to the clipboard.", error);
    }
  };

  return {
    token,
    noToken,
    revealed,
    async toggleReveal() {
      if (revealed) {
        setRevealed(false);
        return;
      }
      if ((await obtain()) !== null) setRevealed(true);
    },
    // Turning access on is what makes a token, so a missing one is worth asking for again.
    forgetMissingToken: () => setNoToken(false),
    copyToken: () => copy((t) => t, "Token copied"),
    copySnippet: (kind: SnippetKind, endpointUrl: string) =>
      copy((t) => agentSnippet(kind, endpointUrl, t), "Copied"),
    async rotate(): Promise<boolean> {
      try {
        setToken(await rotateToken());
      } catch (error) {
        toastFailure("Could not rotate the token.", error);
        return false;
      }
      setNoToken(false);
      toast.success("Token rotated");
      return true;
    },
  };
}

type HeldToken = ReturnType<typeof useHeldToken>;

export function AgentAccessCard() {
  const status = useMcpStatus();
  const held = useHeldToken();
  const titleId = useId();

  let body;
  if (status.isPending) {
    body = <Skeleton aria-hidden="true" className="h-40 w-full" />;
  } else if (status.isError || !status.data) {
    body = (
      <Alert variant="destructive">
        <AlertDescription>
          {messageAwareErrorText(status.error, "Could not load agent access status.")}
        </AlertDescription>
      </Alert>
    );
  } else {
    body = <AgentAccessControls status={status.data} held={held} />;
  }

  return (
    <Card role="region" aria-labelledby={titleId}>
      <CardHeader>
        <CardTitle id={titleId}>Agent access (MCP)</CardTitle>
        <CardDescription>
          Let local AI agents like Claude Code and Codex read this budget and import statements
          while Quillmarsh is open.
        </CardDescription>
      </CardHeader>
      <CardContent className="grid gap-5">{body}</CardContent>
    </Card>
  );
}

// Draws again on a timer, so the relative time in the status line moves between status reads.
function useRedrawEvery(intervalMs: number): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const timer = window.setInterval(() => setTick((tick) => tick + 1), intervalMs);
    return () => window.clearInterval(timer);
  }, [intervalMs]);
}

function AgentAccessControls({ status, held }: { status: McpStatusDto; held: HeldToken }) {
  const setEnabled = useSetMcpEnabled();
  const switchId = useId();
  useRedrawEvery(MCP_STATUS_REFETCH_MS);
  const line = statusLine(status, Date.now());

  const toggle = async () => {
    try {
      const next = await setEnabled.mutateAsync(!status.enabled);
      if (next.enabled) held.forgetMissingToken();
    } catch (error) {
      toastFailure("Could not change agent access.", error);
    }
  };

  return (
    <>
      <div className="grid gap-2">
        <div className="flex items-center gap-3">
          <Switch
            id={switchId}
            checked={status.enabled}
            disabled={setEnabled.isPending}
            onCheckedChange={() => void toggle()}
          />
          <Label htmlFor={switchId} className="cursor-pointer">
            Allow local AI agents to access this budget
          </Label>
        </div>
        <p
          role="status"
          aria-live="polite"
          className={cn("text-sm", line.isError ? "text-red-400" : "text-slate-400")}
        >
          {line.text}
        </p>
      </div>

      <ul className="grid list-disc gap-1 pl-5 text-sm text-slate-300">
        {CAPABILITIES.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>

      {status.enabled && (
        <>
          {held.noToken ? (
            <p className="text-sm text-slate-400">Turn on access to generate a token</p>
          ) : (
            <TokenRow held={held} />
          )}
          <SnippetTabs endpointUrl={status.endpoint_url} held={held} />
        </>
      )}

      <p className="text-xs text-slate-400">
        Claude Desktop chat, Cowork, and ChatGPT web are not supported yet.
      </p>
    </>
  );
}

function TokenRow({ held }: { held: HeldToken }) {
  const [confirming, setConfirming] = useState(false);
  const [rotating, setRotating] = useState(false);
  const labelId = useId();
  const shown = held.revealed && held.token !== null ? held.token : HIDDEN_TOKEN;

  const rotate = async () => {
    setRotating(true);
    const done = await held.rotate();
    setRotating(false);
    if (done) setConfirming(false);
  };

  return (
    <div role="group" aria-labelledby={labelId} className="flex flex-wrap items-center gap-2">
      <span id={labelId} className="text-sm font-medium text-slate-200">
        Token
      </span>
      <code className="min-w-0 flex-1 rounded-md border border-slate-800 bg-slate-950 px-3 py-2 font-mono text-sm break-all text-slate-200">
        {shown}
      </code>
      <div className="flex flex-wrap gap-2">
        <Button variant="outline" size="sm" onClick={() => void held.toggleReveal()}>
          {held.revealed ? <EyeOff aria-hidden="true" /> : <Eye aria-hidden="true" />}
          {held.revealed ? "Hide" : "Reveal"}
        </Button>
        <Button variant="outline" size="sm" onClick={() => void held.copyToken()}>
          <Copy aria-hidden="true" />
          Copy
        </Button>
        <Button variant="outline" size="sm" onClick={() => setConfirming(true)}>
          <RefreshCw aria-hidden="true" />
          Rotate token
        </Button>
      </div>
      <ConfirmationDialog
        open={confirming}
        onOpenChange={setConfirming}
        onConfirm={() => void rotate()}
        busy={rotating}
        title="Rotate token?"
        description="Agents using the old token stop working immediately. Update your agent configuration afterwards."
        confirmLabel="Rotate"
      />
    </div>
  );
}

const SNIPPET_TABS: { kind: SnippetKind; label: string }[] = [
  { kind: "claude", label: "Claude Code" },
  { kind: "codex", label: "Codex" },
  { kind: "other", label: "Other" },
];

function SnippetTabs({ endpointUrl, held }: { endpointUrl: string; held: HeldToken }) {
  const token = held.revealed && held.token !== null ? held.token : TOKEN_PLACEHOLDER;
  return (
    <Tabs defaultValue="claude">
      <TabsList>
        {SNIPPET_TABS.map(({ kind, label }) => (
          <TabsTrigger key={kind} value={kind}>
            {label}
          </TabsTrigger>
        ))}
      </TabsList>
      {SNIPPET_TABS.map(({ kind }) => (
        <TabsContent key={kind} value={kind} className="grid gap-2">
          <div className="flex items-start gap-2 rounded-md border border-slate-800 bg-slate-950 p-3">
            <pre className="min-w-0 flex-1 font-mono text-xs break-words whitespace-pre-wrap text-slate-200">
              {agentSnippet(kind, endpointUrl, token)}
            </pre>
            <Button
              variant="outline"
              size="sm"
              onClick={() => void held.copySnippet(kind, endpointUrl)}
            >
              <Copy aria-hidden="true" />
              Copy
            </Button>
          </div>
          {kind === "claude" && (
            <SnippetCaption
              text="Works for the Claude Code CLI and the Claude desktop app's Code tab. Verify with /mcp."
              link="Claude Code MCP docs"
              url={CLAUDE_CODE_MCP_DOCS_URL}
            />
          )}
          {kind === "codex" && (
            <SnippetCaption
              text="Add to ~/.codex/config.toml. Works for the ChatGPT desktop app, Codex CLI, and IDE extension. The app's Add server form cannot set this header. Verify with /mcp."
              link="Codex MCP docs"
              url={CODEX_MCP_DOCS_URL}
            />
          )}
        </TabsContent>
      ))}
    </Tabs>
  );
}

function SnippetCaption({ text, link, url }: { text: string; link: string; url: string }) {
  // A documentation page that does not open is no failure worth a message.
  const open = (event: MouseEvent) => {
    event.preventDefault();
    bridge.openExternalUrl(url).catch(() => {});
  };
  return (
    <p className="text-xs text-slate-400">
      {text}{" "}
      <a href={url} onClick={open} className="text-purple-400 underline underline-offset-4">
        {link}
      </a>
    </p>
  );
}
