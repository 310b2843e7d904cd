"use client";

import * as React from "react";
import type { UseFormReturn } from "react-hook-form";
import { AlertTriangle, Building2, Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import {
  Dialog,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from "@/components/ui/dialog";
import { Form, FormControl, FormField, FormItem, FormLabel, FormMessage } from "@/components/ui/form";
import { Input } from "@/components/ui/input";
import type { ClientRow } from "@/lib/clients/list";
import type { ClientFormValues } from "@/lib/clients/schema";

export type ClientFormMode = "add" | "edit";

/** The add and rename dialog; the page owns the form so that it can fill and empty it. */
export function ClientFormDialog({
  open,
  onOpenChange,
  mode,
  client,
  form,
  onSubmit,
  onCancel,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  mode: ClientFormMode;
  client: ClientRow | null;
  form: UseFormReturn<ClientFormValues>;
  onSubmit: (values: ClientFormValues) => Promise<void>;
  onCancel: () => void;
}) {
  const editing = mode === "edit" && client !== null;
  const submitting = form.formState.isSubmitting;

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="max-w-md border-blue-900 bg-gray-900 text-white">
        <DialogHeader>
          <DialogTitle>{editing ? `Edit ${client.name}` : "Add New Client"}</DialogTitle>
          <DialogDescription className="text-gray-400">
            {editing ? "Update your client's information below." : "Enter the details for your new client below."}
          </DialogDescription>
        </DialogHeader>
        <Form {...form}>
          <form onSubmit={form.handleSubmit(onSubmit)} className="space-y-6" noValidate>
            <FormField
              control={form.control}
              name="name"
              render={({ field }) => (
                <FormItem>
                  <FormLabel className={form.formState.errors.name ? "text-red-400" : "text-gray-200"}>
                    Client Name
                  </FormLabel>
                  <div className="relative">
                    <Building2 className="absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-gray-400" />
                    <FormControl>
                      <Input
                        {...field}
                        placeholder="Enter client name"
                        autoComplete="off"
                        className="border-gray-700 bg-gray-800 pl-9 text-white"
                      />
                    </FormControl>
                  </div>
                  <p className="flex items-center gap-1.5 text-xs text-amber-400">
                    <AlertTriangle className="h-3.5 w-3.5 shrink-0" />
                    This name must exactly match the company name in Tally for successful data extraction.
                  </p>
                  <FormMessage className="text-red-400" />
                </FormItem>
              )}
            />
            <DialogFooter className="gap-2">
              <Button type="button" variant="outline" onClick={onCancel} className="border-gray-700 bg-transparent">
                Cancel
              </Button>
              <Button type="submit" disabled={submitting} className="bg-electric text-black hover:bg-electric/90">
                {submitting ? (
                  <>
                    <Loader2 className="animate-spin" />
                    {editing ? "Updating..." : "Adding..."}
                  </>
                ) : editing ? (
                  "Update Client"
                ) : (
                  "Add Client"
                )}
              </Button>
            </DialogFooter>
          </form>
        </Form>
      </DialogContent>
    </Dialog>
  );
}
