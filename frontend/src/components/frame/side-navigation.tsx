"use client";

import { usePathname } from "next/navigation";
import {
  AppWindow,
  CalendarClock,
  LayoutDashboard,
  ListTodo,
  MessageCircle,
  Settings,
  Users,
  Workflow,
  type LucideIcon,
} from "lucide-react";
import { IntentLink } from "@/components/intent-link";
import { ScrollArea } from "@/components/ui/scroll-area";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import { cn } from "@/lib/utils";

export const NAVIGATION: { label: string; route: string; icon: LucideIcon }[] = [
  { label: "Dashboard", route: "/", icon: LayoutDashboard },
  { label: "Apps", route: "/apps", icon: AppWindow },
  { label: "Chats", route: "/chats", icon: MessageCircle },
  { label: "Tasks", route: "/tasks", icon: ListTodo },
  { label: "Teams", route: "/teams", icon: Users },
  { label: "Calendar", route: "/calendar", icon: CalendarClock },
  { label: "Workflow", route: "/workflow", icon: Workflow },
  { label: "Settings", route: "/settings", icon: Settings },
];

export function SideNavigation() {
  const pathname = usePathname();

  return (
    // Left out entirely below 768 px, not merely narrowed.
    <nav className="hidden h-full w-16 flex-col border-r border-gray-800 bg-[#0A1E24] text-white shadow-md md:flex">
      <div className="flex justify-center border-b border-gray-800/50 py-[18px]">
        {/* A static export without an image server: next/image would serve the same file. */}
        {/* eslint-disable-next-line @next/next/no-img-element */}
        <img src="/logo.png" alt="MorvaneHub Logo" className="h-auto w-10 transition-transform hover:scale-110" />
      </div>
      <ScrollArea className="flex-1">
        <TooltipProvider>
          <ul className="flex flex-col items-center gap-1 py-2">
            {NAVIGATION.map(({ label, route, icon: Icon }) => {
              const active = pathname === route;
              return (
                <li key={route} className="w-full">
                  <Tooltip>
                    <TooltipTrigger asChild>
                      <IntentLink
                        href={route}
                        aria-current={active ? "page" : undefined}
                        className={cn(
                          "relative flex w-full flex-col items-center py-2 transition-all duration-200",
                          active
                            ? "bg-electric/5 text-electric before:absolute before:left-0 before:top-1/2 before:h-8 before:w-0.5 before:-translate-y-1/2 before:rounded-r before:bg-electric"
                            : "text-gray-400 hover:text-gray-200",
                        )}
                      >
                        <Icon className="mb-0.5 h-5 w-5" />
                        <span className="text-[10px] font-medium opacity-80">{label}</span>
                      </IntentLink>
                    </TooltipTrigger>
                    <TooltipContent side="right">{label}</TooltipContent>
                  </Tooltip>
                </li>
              );
            })}
          </ul>
        </TooltipProvider>
      </ScrollArea>
    </nav>
  );
}
