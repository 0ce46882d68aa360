// The figures of the session benchmark (bench/session-speed.js) in the order of the session:
// key, what, aim (in the unit, ms unless said), the key of the core's floor where there is one.
export const FIGURES = [
  ["open", '"Open" → grid', 600],
  ["checking", "sidebar: checking (40,000 rows) → first rows", 300],
  ["search1", 'search "g" → rows', 100],
  ["search2", 'search "go" → rows', 100],
  ["searchClear", "search cleared → every row", 100],
  ["saveToday", "Enter on a new row dated today → its balance", 150, "floorToday"],
  ["saveTodaySidebar", "… → the sidebar's balance", 350, "floorToday"],
  ["saveBack", "Enter on a row nine years back → its balance", 500, "floorBack"],
  ["allAccounts", "All Accounts → first rows", 800],
  ["memoryAll", "web process memory after All Accounts", 600, null, "MiB"],
  ["reports", "Reports → Cash Flow", 1000],
  ["previousMonth", "previous month → Cash Flow", 300],
  ["netWorth", "Net Worth", 150],
  ["accountHistory", "Account History", 150],
  ["cashFlow", "Cash Flow again", 150],
  ["memoryReports", "web process memory after Reports", 600, null, "MiB"],
  ["budget", '"Budget" → three-month grid', 150, "floorBudget"],
  ["budgetCell", "Enter in a budget cell → the month's new Available to Budget", 100, "floorCell"],
  ["memoryEnd", "web process memory on the budget at the end", 600, null, "MiB"],
];
