import { useParams } from "@tanstack/react-router";

export function AllAccountsRegisterScreen() {
  return <section>All Accounts</section>;
}

export function AccountRegisterScreen() {
  const { accountId } = useParams({ from: "/ledger-shell/accounts/$accountId" });
  return <section>{accountId}</section>;
}
