import { invokeCommand } from "@/lib/invoke";
import type { AccountDto, CreateAccountInput, UpdateAccountInput } from "@/types/api";

export const accountCreate = (ledgerId: string, input: CreateAccountInput) =>
  invokeCommand<AccountDto>("account_create", { ledgerId, input });

export const accountUpdate = (id: string, input: UpdateAccountInput) =>
  invokeCommand<AccountDto>("account_update", { id, input });

export const accountClose = (id: string) => invokeCommand<AccountDto>("account_close", { id });

export const accountReopen = (id: string) => invokeCommand<AccountDto>("account_reopen", { id });

export const accountDelete = (id: string) => invokeCommand<null>("account_delete", { id });
