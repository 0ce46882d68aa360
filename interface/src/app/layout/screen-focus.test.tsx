import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
  useNavigate,
} from "@tanstack/react-router";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useEffect, useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ScreenFocus } from "@/app/layout/screen-focus";
import { ScreenHeading } from "@/components/layout/screen-heading";
import { LiveAnnouncer } from "@/components/live-announcer";
import { useAppState } from "@/stores/app-state";

// The router scrolls to the top of each new screen; the test document has no layout.
beforeEach(() => {
  vi.spyOn(window, "scrollTo").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  useAppState.setState({ activeLedgerId: null });
});

function Link({ to, label }: { to: string; label: string }) {
  const navigate = useNavigate();
  return (
    <button type="button" onClick={() => void navigate({ to })}>
      {label}
    </button>
  );
}

// A screen whose heading comes only once its data is in.
function Slow() {
  const [ready, setReady] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setReady(true), 30);
    return () => clearTimeout(timer);
  }, []);
  return ready ? <ScreenHeading>App Settings</ScreenHeading> : <p>Loading…</p>;
}

function build() {
  const root = createRootRoute({
    component: () => (
      <ScreenFocus>
        <nav>
          <Link to="/budget" label="Budget" />
          <Link to="/settings" label="Settings" />
          <Link to="/form" label="Form" />
        </nav>
        <Outlet />
      </ScreenFocus>
    ),
  });
  const page = (path: string, title: string) =>
    createRoute({
      getParentRoute: () => root,
      path,
      component: () => (
        <main>
          <ScreenHeading>{title}</ScreenHeading>
          <button type="button">First control of {title}</button>
        </main>
      ),
    });
  const router = createRouter({
    routeTree: root.addChildren([
      page("/budgets", "Budgets"),
      page("/budget", "Budget"),
      createRoute({ getParentRoute: () => root, path: "/settings", component: Slow }),
      createRoute({
        getParentRoute: () => root,
        path: "/form",
        component: () => (
          <main>
            <ScreenHeading>Form</ScreenHeading>
            <input aria-label="Name" autoFocus />
          </main>
        ),
      }),
    ]),
    history: createMemoryHistory({ initialEntries: ["/budgets"] }),
  });
  render(
    <>
      <RouterProvider router={router} />
      <LiveAnnouncer />
    </>,
  );
  return router;
}

const said = () => screen.getByRole("status").textContent;

describe("the frame's focus on a new screen", () => {
  it("leaves the first screen alone, then puts the focus on each new screen's heading", async () => {
    build();
    const heading = await screen.findByRole("heading", { name: "Budgets" });
    expect(document.activeElement).not.toBe(heading);
    expect(heading.getAttribute("tabindex")).toBe("-1");
    expect(said()).toBe("");

    await userEvent.click(screen.getByRole("button", { name: "Budget" }));
    const budget = await screen.findByRole("heading", { name: "Budget" });
    await waitFor(() => expect(document.activeElement).toBe(budget));
    expect(said()).toBe("Budget");
    await userEvent.tab();
    expect(document.activeElement?.textContent).toBe("First control of Budget");
  });

  it("waits for a heading that comes later, and leaves a field the screen focused", async () => {
    build();
    await screen.findByRole("heading", { name: "Budgets" });
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    const settings = await screen.findByRole("heading", { name: "App Settings" });
    await waitFor(() => expect(document.activeElement).toBe(settings));
    expect(said()).toBe("App Settings");

    await userEvent.click(screen.getByRole("button", { name: "Form" }));
    await screen.findByRole("heading", { name: "Form" });
    await waitFor(() => expect(said()).toBe("Form"));
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Name" }));
  });

  it("leaves the focus where the person moved it while the screen was drawn", async () => {
    build();
    await screen.findByRole("heading", { name: "Budgets" });
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(screen.queryByRole("heading", { name: "App Settings" })).toBeNull();
    await userEvent.tab();
    const chosen = document.activeElement;
    expect(chosen?.textContent).toBe("Form");
    await screen.findByRole("heading", { name: "App Settings" });
    await waitFor(() => expect(said()).toBe("App Settings"));
    expect(document.activeElement).toBe(chosen);
  });

  it("counts another budget under the same path as a new screen", async () => {
    const router = build();
    await screen.findByRole("heading", { name: "Budgets" });
    await act(() => router.navigate({ to: "/budget" }));
    const budget = await screen.findByRole("heading", { name: "Budget" });
    await waitFor(() => expect(document.activeElement).toBe(budget));
    act(() => (document.activeElement as HTMLElement).blur());
    act(() => useAppState.setState({ activeLedgerId: "other" }));
    await waitFor(() => expect(document.activeElement).toBe(budget));
  });
});
