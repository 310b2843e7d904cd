import { PlaceholderPage } from "@/components/placeholder-page";

export default function ChatsPage() {
  return <PlaceholderPage title="Chats" />;
}
