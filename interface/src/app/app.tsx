import { StartScreen } from "@/features/app-info/components/start-screen";

export function App() {
  return <StartScreen />;
}
