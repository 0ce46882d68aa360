import { invokeCommand } from "@/lib/invoke";
import type {
  BudgetDto,
  BulkBudgetResultDto,
  HistoricalCalculationDto,
  MonthRangeInput,
  MonthSummary,
} from "@/types/api";

export const budgetGetMonthRange = (ledgerId: string, input: MonthRangeInput) =>
  invokeCommand<MonthSummary[]>("budget_get_month_range", { ledgerId, input });

export const budgetUpdateAmount = (
  ledgerId: string,
  categoryId: string,
  year: number,
  month: number,
  budgetedMinor: number,
) =>
  invokeCommand<BudgetDto>("budget_update_amount", {
    ledgerId,
    categoryId,
    year,
    month,
    budgetedMinor,
  });

export const budgetCopyFromPrevious = (ledgerId: string, year: number, month: number) =>
  invokeCommand<BudgetDto[]>("budget_copy_from_previous", { ledgerId, year, month });

export const budgetCalculateHistorical = (
  ledgerId: string,
  categoryId: string,
  calculationType: string,
  year: number,
  month: number,
) =>
  invokeCommand<HistoricalCalculationDto>("budget_calculate_historical", {
    ledgerId,
    categoryId,
    calculationType,
    year,
    month,
  });

export const budgetBulkCalculateHistorical = (
  ledgerId: string,
  calculationType: string,
  year: number,
  month: number,
) =>
  invokeCommand<BulkBudgetResultDto>("budget_bulk_calculate_historical", {
    ledgerId,
    calculationType,
    year,
    month,
  });
