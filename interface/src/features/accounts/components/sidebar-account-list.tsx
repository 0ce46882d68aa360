export function SidebarAccountList() {
  return null;
}
