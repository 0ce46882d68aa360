import { invokeCommand } from "@/lib/invoke";
import type { AccountDeletionInfo, AccountDto } from "@/types/api";

export const accountList = (ledgerId: string) =>
  invokeCommand<AccountDto[]>("account_list", { ledgerId });

export const accountGet = (id: string) => invokeCommand<AccountDto>("account_get", { id });

export const accountDeletionInfo = (id: string) =>
  invokeCommand<AccountDeletionInfo>("account_deletion_info", { id });
